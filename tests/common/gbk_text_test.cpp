#include "common/gbk_text.h"

#include <gtest/gtest.h>

// "乗" is 0x81 0x5C in GBK: its second byte is a backslash that must never count as one.
const std::string kTrail5C = "\x81\x5C";

TEST(GbkText, BackslashScansStepOverTrailBytes) {
  EXPECT_EQ(GbkFindLast("C:\\a" + kTrail5C, '\\'), 2u);
  std::string doubled = "C:\\\\x" + kTrail5C + "\\y\\\\\\z";
  CollapseDoubledBackslashes(&doubled);
  EXPECT_EQ(doubled, "C:\\x" + kTrail5C + "\\y\\\\z");
  CollapseDoubledBackslashes(&doubled);
  EXPECT_EQ(doubled, "C:\\x" + kTrail5C + "\\y\\z");

  std::string trailThenBackslash = "a" + kTrail5C + "\\b";
  CollapseDoubledBackslashes(&trailThenBackslash);
  EXPECT_EQ(trailThenBackslash, "a" + kTrail5C + "\\b");
}

TEST(GbkText, LoweringTouchesAsciiLettersOnly) {
  // 0xC4 0x41: a GBK character whose trail byte is "A".
  EXPECT_EQ(LowerAscii("AbC\xC4\x41Z"), "abc\xC4\x41z");
  EXPECT_TRUE(EqualsIgnoreAsciiCase("/FileRep", "/filerep"));
  EXPECT_FALSE(EqualsIgnoreAsciiCase("/FileRep", "/FileRe"));
  EXPECT_FALSE(EqualsIgnoreAsciiCase("\xC4\x41", "\xC4\x61")) << "two different characters";
}

TEST(GbkText, RemoveAllPrefixes) {
  std::string path = "\\\\?\\C:\\a\\\\?\\b";
  RemoveAll(&path, "\\\\?\\");
  EXPECT_EQ(path, "C:\\ab");
}
