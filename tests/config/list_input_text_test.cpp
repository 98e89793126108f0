#include "config/list_input_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
  const char* name;
  std::string bytes;
  std::string gbk;  // what the lists get
};

}  // namespace

// UTF-8 becomes GBK; anything that is not strictly UTF-8 is GBK already and passes untouched,
// including GBK text whose bytes happen to look like the start of a UTF-8 sequence.
TEST(ListInputToGbk, ConvertsUtf8AndKeepsGbk) {
  const std::string chinese = "免费下载";  // GBK in this source's literals
  const Case cases[] = {
      {"ascii", "C:\\site\r\n.php\n", "C:\\site\r\n.php\n"},
      {"utf-8", "\xE5\x85\x8D\xE8\xB4\xB9\xE4\xB8\x8B\xE8\xBD\xBD\n", chinese + "\n"},
      {"utf-8 with byte order mark",
       "\xEF\xBB\xBF" "a\xE5\x85\x8D\xE8\xB4\xB9\xE4\xB8\x8B\xE8\xBD\xBD", "a" + chinese},
      {"byte order mark alone", "\xEF\xBB\xBF", ""},
      {"gbk", chinese + "\r\n", chinese + "\r\n"},
      {"gbk that starts like utf-8", "\xC4\xE3\xBA\xC3", "\xC4\xE3\xBA\xC3"},
      {"overlong utf-8 is not utf-8", "\xC0\xAF", "\xC0\xAF"},
      {"encoded surrogate is not utf-8", "\xED\xA0\x80", "\xED\xA0\x80"},
      {"cut sequence is not utf-8", "ab\xE5\x85", "ab\xE5\x85"},
      {"question mark stays", "what?\n\xE5\x85\x8D?", "what?\n" + chinese.substr(0, 2) + "?"},
  };
  for (const Case& c : cases) {
    std::string gbk;
    ListInputProblem problem;
    EXPECT_TRUE(ListInputToGbk(c.bytes, &gbk, &problem)) << c.name;
    EXPECT_EQ(gbk, c.gbk) << c.name;
  }
}

TEST(ListInputToGbk, NamesTheFirstCharacterGbkLacksAndItsLine) {
  std::string gbk;
  ListInputProblem problem;
  // Beyond the first block the converter is given, so the search for the place is exercised.
  const std::string text =
      std::string(5000, 'a') + "\n\xE5\x85\x8D\n" + "x\xE0\xB8\x81y\xF0\x9F\x98\x80";
  EXPECT_FALSE(ListInputToGbk(text, &gbk, &problem));
  EXPECT_EQ(problem.character, U'\u0E01');
  EXPECT_EQ(problem.line, 3u);

  EXPECT_FALSE(ListInputToGbk("\xEF\xBB\xBF\xF0\x9F\x98\x80", &gbk, &problem));
  EXPECT_EQ(problem.character, U'\U0001F600');
  EXPECT_EQ(problem.line, 1u);
}
