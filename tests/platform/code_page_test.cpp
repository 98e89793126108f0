#include "platform/code_page.h"
#include "tests/support/test_labels.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace plat {
namespace {

struct Pair {
  std::string gbk;
  std::u16string wide;
};

TEST(CodePageTest, ConvertsBothWays) {
  const Pair cases[] = {
      {"", u""},
      {"plain ascii\r\n", u"plain ascii\r\n"},
      {"\xD6\xD0\xCE\xC4", u"中文"},
      // Narrow literals are compiled to GBK, so the two spellings must agree.
      {"申请内存失败，程序退出！", u"申请内存失败，程序退出！"},
      // A trail byte of 0x5C is no backslash and must not be split off.
      {"\x81\x5C", u"乗"},
      {"D:\\\x81\x5C\\a.php", u"D:\\乗\\a.php"},
      {"\x80", u"€"},
  };
  for (const Pair& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.gbk));
    EXPECT_EQ(GbkToWide(c.gbk), c.wide);
    EXPECT_EQ(WideToGbk(c.wide), c.gbk);
  }
}

TEST(CodePageTest, CharactersWithoutAGbkFormBecomeOneQuestionMark) {
  const Pair cases[] = {
      {"a?b", u"a\U0001F600b"},
      {"?", u"\xDC80"},              // raw-byte stand-in of a host name
      {"x?y", u"x\uF05Cy"},          // stand-in of "\" inside a host name
      {"??", u"\xDCFF\xD800"},       // lone surrogates, the high one at the very end
      {"?z", u"\xD800z"},
      {"\xD6\xD0?", u"中\u0E01"},
  };
  for (const Pair& c : cases) {
    SCOPED_TRACE(c.gbk);
    EXPECT_EQ(WideToGbk(c.wide), c.gbk);
  }
}

TEST(CodePageTest, InvalidGbkBecomesReplacementCharacters) {
  const Pair cases[] = {
      {"\xFF", u"\uFFFD"},
      {"a\x81", u"a\uFFFD"},            // lead byte cut off at the end
      {"\x81 x", u"\uFFFD x"},          // lead byte before a byte that cannot trail
      // An unassigned pair is one character: its 0x5C trail must not turn into a backslash.
      {"\xA2\x5C\\", u"\uFFFD\\"},
      {"\xD6\xD0\xFF\xCE\xC4", u"中\uFFFD文"},
  };
  for (const Pair& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.gbk));
    EXPECT_EQ(GbkToWide(c.gbk), c.wide);
  }
}

QOD_TEST_LABELS(CodePageTest, LongTextsAndManyThreads, "threads");
TEST(CodePageTest, LongTextsAndManyThreads) {
  std::u16string wide;
  for (int i = 0; i < 5000; ++i) wide += u"a乗中\U0001F600";
  std::string gbk;
  for (int i = 0; i < 5000; ++i) gbk += "a\x81\x5C\xD6\xD0?";
  std::u16string back;
  for (int i = 0; i < 5000; ++i) back += u"a乗中?";

  std::vector<std::thread> threads;
  std::vector<int> failures(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        if (WideToGbk(wide) != gbk || GbkToWide(gbk) != back) ++failures[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace plat
