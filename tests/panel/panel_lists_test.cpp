/*
 * Pins down the exact bytes made by the routines that prepare and store the panel's lists, fill in
 * its messages and build its home page command. The list and message cases work on strings alone;
 * the file and home page cases use a temporary directory reached through a drive letter. Waiting
 * for a file held elsewhere is tried with the system clock where it must succeed and with a fake
 * clock where it must give up.
 */
#include <sys/stat.h>

#include <string>
#include <vector>

#include "common/message_text.h"
#include "config/line_list.h"
#include "config/settings_file.h"
#include "config/text_file_write.h"
#include "panel/home_page.h"
#include "platform/clock.h"
#include "tests/support/test_support.h"

namespace {

struct Normalized {
  bool ok;
  std::string text;
  std::vector<std::string> lines;
  size_t count;
};

Normalized Normalize(std::string_view input, size_t minimum, size_t maximum, bool lower = false,
                     bool drive = false) {
  // Zeroed first, so that outputs a refusal leaves alone read as empty.
  Normalized n{};
  n.ok = NormalizeLineList(input, minimum, maximum, lower, drive, &n.text, &n.lines, &n.count);
  return n;
}

}  // namespace

TEST(NormalizeLineList, CleansSplitsAndKeepsTheFirstForm) {
  struct Case {
    const char* name;
    std::string input;
    size_t minimum, maximum;
    bool lower, drive;
    std::string expected;
  };
  // With drive completion "d:" becomes "d:\" before duplicates are looked for, so the "d:\" after
  // it is dropped. The length bounds are inclusive: with 5 and 9, the lines of 5 and 9 bytes stay
  // while those of 4 and 10 go without making the call fail.
  const std::vector<Case> cases = {
      {"blank runs and white space", " \tC:\\a \r\n\r\n\n\r \t\r\n\vC:\\b\f", 1, 260, false, false,
       "C:\\a\r\nC:\\b\r\n"},
      {"case duplicates keep the first form", "C:\\Web\r\nc:\\web\r\nC:\\WEB\r\n", 1, 260, false,
       false, "C:\\Web\r\n"},
      {"drive completion", "d:\r\nd:\\\r\nx\r\n", 1, 260, false, true, "d:\\\r\nx\r\n"},
      {"no completion when off", "d:\r\n", 1, 260, false, false, "d:\r\n"},
      {"script types lowered", ".PHP\r\n.Asp\r\n.php\r\n", 1, 260, true, false, ".php\r\n.asp\r\n"},
      // 0x95 0x5A is one GBK character whose second byte has the value of "Z": lowering must
      // not touch it, but the duplicate test folds every byte.
      {"GBK second byte not lowered", "\x95Z.PHP\r\n", 1, 260, true, false, "\x95Z.php\r\n"},
      {"GBK second byte folded for duplicates", "\x95Z\r\n\x95z\r\n", 1, 260, false, false,
       "\x95Z\r\n"},
      {"length bounds", "abcd\r\nabcde\r\nabcdefghi\r\nabcdefghij\r\n", 5, 9, false, false,
       "abcde\r\nabcdefghi\r\n"},
  };
  for (const Case& c : cases) {
    Normalized n = Normalize(c.input, c.minimum, c.maximum, c.lower, c.drive);
    EXPECT_TRUE(n.ok) << c.name;
    EXPECT_EQ(n.text, c.expected) << c.name;
    // The text and the separate lines must tell the same list, so the lines joined with CR LF have
    // to give the text again.
    std::string joined;
    for (const auto& line : n.lines) joined += line + "\r\n";
    EXPECT_EQ(joined, c.expected) << c.name;
    EXPECT_EQ(n.count, n.lines.size()) << c.name;
  }
}

TEST(NormalizeLineList, RefusesWhatItCannotNormalise) {
  EXPECT_FALSE(Normalize("", 1, 260).ok);
  EXPECT_FALSE(Normalize("abc", 260, 260).ok) << "maximum must be above minimum";
  // A minimum content length of 4096 to 8192 against the maximum of 4096: never a line.
  for (size_t minimum : {4096u, 5000u, 8192u}) {
    // In the first round the 4096-byte line would fit both bounds, so its absence shows that the
    // bounds themselves are refused, not the line.
    Normalized n = Normalize(std::string(4096, 'x') + "\r\n", minimum, 4096);
    EXPECT_FALSE(n.ok);
    EXPECT_EQ(n.count, 0u);
    EXPECT_TRUE(n.text.empty());
  }
  // Input of nothing but white space succeeds with no lines, unlike the empty input above, which
  // is refused.
  Normalized blank = Normalize(" \r\n\t\r\n", 1, 260);
  EXPECT_TRUE(blank.ok);
  EXPECT_EQ(blank.count, 0u);
}

TEST(NormalizeLineList, ListTextLengthsAroundTheLimit) {
  // 195 directories of 40 bytes make 8,190 bytes of list text; a 196th makes 8,232.
  std::string input;
  for (int i = 0; i < 196; ++i) {
    char line[41];
    // "C:\" and 37 zero-padded digits make 40 characters, and the 41st byte holds the terminator.
    // The changing number keeps the lines from being dropped as duplicates.
    std::snprintf(line, sizeof line, "C:\\%037d", i);
    input += std::string(line) + "\r\n";
    Normalized n = Normalize(input, 1, 260, false, true);
    // i counts from 0, so 194 is the 195th directory: 195 times 42 bytes, CR LF included, is 8190.
    // The longer text of the next round must come out whole too.
    if (i == 194) {
      EXPECT_EQ(n.text.size(), 8190u);
    } else if (i == 195) {
      EXPECT_EQ(n.text.size(), 8232u);
    }
  }
}

TEST(CollapseBlankLinesTwice, RunsOfLineBreaks) {
  struct Case {
    std::string in, out;
  };
  // The results are those of two passes that each turn a pair of CR LF into one: four breaks
  // become two, then one; five become three, then two, so a blank line is left. CR without LF is
  // not touched.
  for (const Case& c : std::vector<Case>{
           {"a\r\n\r\n\r\nb\r\n", "a\r\nb\r\n"},
           {"a" + std::string(8, '\r') + "b", "a" + std::string(8, '\r') + "b"},
           {"a\r\n\r\n\r\n\r\nb", "a\r\nb"},
           {"a\r\n\r\n\r\n\r\n\r\nb", "a\r\n\r\nb"},
       }) {
    std::string text = c.in;
    CollapseBlankLinesTwice(&text);
    EXPECT_EQ(text, c.out);
  }
}

TEST(FormatMessageText, InsertsTheValueAsItIs) {
  // The "%s" and "%d" inside the value must come out as they are, not be filled in again. The
  // expected literal is split because the "C" after \xB0 would otherwise be read as another hex
  // digit.
  EXPECT_EQ(FormatMessageText("dir \xA1\xB0%s\xA1\xB1 x", "C:\\100%s%d"),
            "dir \xA1\xB0" "C:\\100%s%d\xA1\xB1 x");
  EXPECT_EQ(FormatMessageText("min %u chars", "20"), "min 20 chars");
}

TEST(WriteTextFile, ReplacesTheWholeFile) {
  TempDir dir;
  plat::Clock& clock = plat::SystemClock();
  // Far longer than the new text, so that any old bytes left behind it would show.
  dir.write("list.txt", std::string(5000, 'o'));
  EXPECT_TRUE(WriteTextFile(clock, dir.drive("list.txt"), "C:\\web\r\n"));
  EXPECT_EQ(dir.read("list.txt"), "C:\\web\r\n");
  EXPECT_TRUE(WriteTextFile(clock, dir.drive("new.txt"), ""));
  EXPECT_EQ(dir.read("new.txt"), "\r\n") << "a written list file is never empty";
  EXPECT_FALSE(WriteTextFile(clock, "", "x"));
  // The writer does not create a missing directory.
  EXPECT_FALSE(WriteTextFile(clock, dir.drive("missing\\list.txt"), "x"));
}

TEST(WriteTextFile, ReadOnlyFileIsMadeWritableAndWritten) {
  TempDir dir;
  dir.write("list.txt", "old\r\n");
  chmod(dir.hostPath("list.txt").c_str(), 0444);
  EXPECT_TRUE(WriteTextFile(plat::SystemClock(), dir.drive("list.txt"), "new\r\n"));
  EXPECT_EQ(dir.read("list.txt"), "new\r\n");
  struct stat st;
  ASSERT_EQ(stat(dir.hostPath("list.txt").c_str(), &st), 0);
  // 0444 with the owner's write bit added is 0644, and the old mode is not put back after writing.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(WriteTextFile, WaitsOutTheOtherProgramThenGivesUp) {
  TempDir dir;
  dir.write("list.txt", "old\r\n");
  {
    // The system clock is needed here, as the holder lets go only after real time has passed. The
    // block ends this holder before the next one takes the file.
    Holder holder(dir.drive("list.txt"), 300);
    EXPECT_TRUE(WriteTextFile(plat::SystemClock(), dir.drive("list.txt"), "new\r\n"));
  }
  EXPECT_EQ(dir.read("list.txt"), "new\r\n");

  FakeClock clock;
  Holder holder(dir.drive("list.txt"), 1500);
  EXPECT_FALSE(WriteTextFile(clock, dir.drive("list.txt"), "lost\r\n"));
  EXPECT_EQ(dir.read("list.txt"), "new\r\n");
  // The fake tick starts at 1000 and moves only with the pauses. 31 attempts have 30 gaps, so it
  // ends at 4000, with no pause after the last attempt.
  EXPECT_EQ(clock.tick - 1000, 30u * 100u) << "31 attempts, 100 ms apart";
}

TEST(HomePageCommandLine, SiteRootFromTheSettingsFile) {
  TempDir dir;
  const std::string settings = dir.drive("qodFileRepHelper.ini");
  const std::string query = "/?from=qodFileRepGui&Version=V100\"";
  // No settings file exists yet, so this is the built-in address.
  EXPECT_EQ(HomePageCommandLine(settings), "xdg-open \"https://www.example.com" + query);
  struct Case {
    std::string value, expected;
  };
  // A final slash is dropped so that the query adds the only one, the scheme matches in either
  // case but keeps its spelling, and quotes around the whole value are removed. An empty command
  // means that nothing is opened: another scheme, or a quote, backslash or space inside the
  // address.
  for (const Case& c : std::vector<Case>{
           {"https://vendor.test/", "xdg-open \"https://vendor.test" + query},
           {"HTTP://Vendor.test", "xdg-open \"HTTP://Vendor.test" + query},
           {"\"http://quoted.test\"", "xdg-open \"http://quoted.test" + query},
           {"", ""},
           {"file:///etc/passwd", ""},
           {"http://a.test\" --evil", ""},
           {"http://a.test\\", ""},
           {"http://a b.test", ""},
       }) {
    dir.write("qodFileRepHelper.ini", "[qodFileRepHelper]\r\nHomePage=" + c.value + "\r\n");
    EXPECT_EQ(HomePageCommandLine(settings), c.expected) << c.value;
  }
}
