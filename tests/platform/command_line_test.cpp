#include "platform/linux/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plat::host {
namespace {

struct Split {
  std::string line;
  std::vector<std::string> items;
};

void ExpectSplits(const std::vector<Split>& cases) {
  for (const Split& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.line));
    EXPECT_EQ(SplitCommandLine(c.line), c.items);
  }
}

TEST(CommandLineTest, ProgramNameTakesNoEscapes) {
  ExpectSplits({
      {"", {}},
      {"prog", {"prog"}},
      {R"("C:\Program Files\x.exe" a)", {R"(C:\Program Files\x.exe)", "a"}},
      // The quoted name ends at the next quote, whatever follows it.
      {R"("C:\a b\x.exe"c d)", {R"(C:\a b\x.exe)", "c", "d"}},
      {R"("C:\dir\" a)", {R"(C:\dir\)", "a"}},
      {R"("unclosed name a)", {"unclosed name a"}},
      // Unquoted, it ends at the first blank; quotes and backslashes in it are plain text.
      {R"(C:\d\"x" a)", {R"(C:\d\"x")", "a"}},
      {"prog\ta", {"prog", "a"}},
      {" prog a", {"", "prog", "a"}},
      {R"("" a)", {"", "a"}},
  });
}

TEST(CommandLineTest, ArgumentsFollowRuntimeRules) {
  ExpectSplits({
      {"p a  b\t\tc   ", {"p", "a", "b", "c"}},
      {R"(p "a b" c)", {"p", "a b", "c"}},
      {R"(p "C:\Program Files\x y\file.txt")", {"p", R"(C:\Program Files\x y\file.txt)"}},
      {R"(p ab"c d"e)", {"p", "abc de"}},
      // Backslashes count only before a quote.
      {R"(p a\\b c\)", {"p", R"(a\\b)", R"(c\)"}},
      {R"(p a\"b)", {"p", R"(a"b)"}},
      {R"(p a\\"b c")", {"p", R"(a\b c)"}},
      {R"(p a\\\"b)", {"p", R"(a\"b)"}},
      {R"(p a\\\\"b c")", {"p", R"(a\\b c)"}},
      {R"(p "C:\dir\\" next)", {"p", R"(C:\dir\)", "next"}},
      // A doubled quote inside quotes is one quote and quoting goes on; outside it is nothing.
      {R"(p "a""b c")", {"p", R"(a"b c)"}},
      {R"(p "a""" b)", {"p", R"(a")", "b"}},
      {R"(p """")", {"p", R"(")"}},
      {R"(p a""b)", {"p", "ab"}},
      {R"(p "" "")", {"p", "", ""}},
      {R"(p "unclosed arg)", {"p", "unclosed arg"}},
      // Nothing a shell would act on means anything here.
      {R"(p 'a b' ;rm $(x) `y` *)", {"p", "'a", "b'", ";rm", "$(x)", "`y`", "*"}},
  });
}

TEST(CommandLineTest, GbkTrailByteIsNoBackslash) {
  // 0x95 0x5C is one GBK character whose second byte is the code of a backslash.
  ExpectSplits({
      {"p \"\x95\x5c\" b", {"p", "\x95\x5c", "b"}},
      {"p \x95\x5c\"x y\"", {"p", "\x95\x5cx y"}},
      {"p \x95\x5c\\\"x y", {"p", "\x95\x5c\"x", "y"}},
      {"p \x95\x5c\\\\\"x y\"", {"p", "\x95\x5c\\x y"}},
      {"\"C:\\\x95\x5c\\x.exe\" a", {"C:\\\x95\x5c\\x.exe", "a"}},
      // A lead byte without a trail stays a byte of its own.
      {"p \"\x95\" b", {"p", "\x95", "b"}},
      {"p a\x95", {"p", "a\x95"}},
  });
}

}  // namespace
}  // namespace plat::host
