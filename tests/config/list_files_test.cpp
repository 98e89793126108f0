/*
 * Checks how list files are split into entries and how text files are read whole or in pieces. The
 * fixture writes a file into a temporary directory and reads it back by its drive path; its fake
 * clock records any sleep, so a test can show that a failure was not retried. The content patterns
 * are split from a string in memory, with the rules first checked on one text and then against a
 * simple reference on random ones. The last test uses the real clock and a file held by someone
 * else.
 */
#include "config/list_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "tests/support/pairwise_patterns.h"
#include "tests/support/test_support.h"

namespace {

using Entries = std::vector<std::string>;

class ListFileTest : public ::testing::Test {
 protected:
  TempDir dir;
  FakeClock clock;
  // The list starts with one entry, so a test sees whether a call replaced it, emptied it or left
  // it alone. The result code is passed on only when asked for.
  Entries Read(const std::string& bytes, size_t minimum, size_t maximum, bool lower, int* result = nullptr) {
    dir.write("list.txt", bytes);
    Entries entries{"untouched"};
    int r = ReadListFile(clock, dir.drive("list.txt"), minimum, maximum, lower, &entries);
    if (result) *result = r;
    return entries;
  }
};

TEST_F(ListFileTest, SplitsAtLineBreakRunsAndTrims) {
  EXPECT_EQ(Read("d:\\home\r\n\r\n  e:\\web  \r\n", 3, 260, false), (Entries{"d:\\home", "e:\\web"}));
  EXPECT_EQ(Read("\ra\rb\n\n\t\v\f c \r", 1, 260, false), (Entries{"a", "b", "c"}));
  EXPECT_EQ(Read("c:\r\nD:\\Web\r\n", 3, 260, false), (Entries{"D:\\Web"}))
      << "too short dropped, case kept";
}

TEST_F(ListFileTest, LowersAsciiButNeverAGbkSecondByte) {
  // 0xC4 0x41 and 0xB0 0x5A: GBK characters whose second bytes look like "A" and "Z".
  EXPECT_EQ(Read(".PHP\r\n.Asp\r\n.\xC4\x41X\xB0\x5A\r\n", 1, 32, true),
            (Entries{".php", ".asp", ".\xC4\x41x\xB0\x5A"}));
}

TEST_F(ListFileTest, LengthLimitsAndTheThousandCap) {
  // The dot and 31 letters make 32 bytes, exactly the maximum, and are kept; the next line has 33
  // and is dropped whole, not cut.
  std::string ext32 = "." + std::string(31, 'x');
  EXPECT_EQ(Read(ext32 + "\r\n." + std::string(32, 'y') + "\r\n", 1, 32, true), (Entries{ext32}));
  // Of 1,005 good lines the first 1,000 are kept, d0 to d999; the surplus is dropped without an
  // error.
  std::string many;
  for (int i = 0; i < 1005; ++i) many += "c:\\d" + std::to_string(i) + "\r\n";
  Entries entries = Read(many, 3, 260, false);
  ASSERT_EQ(entries.size(), 1000u);
  EXPECT_EQ(entries.back(), "c:\\d999");
  EXPECT_EQ(Read("c:\\a\r\nc:\\a\r\n", 3, 260, false).size(), 2u) << "plain lists keep duplicates";
}

// Two failures differ in what they leave: a file that was read but held no usable entry empties
// the list, while one that could not be read, or is empty or too large, leaves the caller's
// entries in place.
TEST_F(ListFileTest, UnusableFilesGiveTheEmptyResult) {
  int result = 1;
  EXPECT_EQ(Read("\r\n  \r\n", 1, 32, false, &result), Entries{}) << "nothing accepted: emptied";
  EXPECT_EQ(result, 0);

  Entries entries{"kept"};
  EXPECT_EQ(ReadListFile(clock, dir.drive("missing.txt"), 1, 32, false, &entries), 0);
  EXPECT_EQ(entries, Entries{"kept"});

  dir.write("empty.txt", "");
  EXPECT_EQ(ReadListFile(clock, dir.drive("empty.txt"), 1, 32, false, &entries), 0);

  std::filesystem::create_directories(dir.hostPath("adir.txt"));
  EXPECT_EQ(ReadListFile(clock, dir.drive("adir.txt"), 1, 32, false, &entries), 0);
  std::string text = "x";
  EXPECT_EQ(ReadTextFile(clock, dir.drive("adir.txt"), &text), 0);
  EXPECT_EQ(text, "");

  // 104,857,600 bytes (sparse, so the test writes nothing): refused before any read.
  int fd = open(dir.hostPath("huge.txt").c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_EQ(ftruncate(fd, 104857600), 0);
  close(fd);
  EXPECT_EQ(ReadListFile(clock, dir.drive("huge.txt"), 1, 32, false, &entries), 0);
  EXPECT_EQ(ReadTextFile(clock, dir.drive("huge.txt"), &text), 0);
  EXPECT_EQ(entries, Entries{"kept"});
  EXPECT_EQ(clock.slept, 0u) << "no failure here is a sharing violation worth waiting for";
}

TEST_F(ListFileTest, ReadTextFileKeepsEveryByte) {
  // The length is given because construction from a plain literal would stop at the zero byte.
  const std::string bytes("a\0b\r\n\xff", 6);
  dir.write("content.txt", bytes);
  std::string text;
  EXPECT_EQ(ReadTextFile(clock, dir.drive("content.txt"), &text), 1);
  EXPECT_EQ(text, bytes);
  EXPECT_EQ(ReadTextFile(clock, "C:\\" + std::string(260, 'x'), &text), 0);
}

TEST_F(ListFileTest, ReadInPiecesGivesTheWholeFile) {
  std::mt19937 random(3);
  // Pieces are 1,048,576 bytes, so this makes two full ones and a last one of 524,295; the extra 7
  // bytes keep the end off any round boundary.
  std::string bytes(2621440 + 7, '\0');  // two and a half pieces
  for (char& c : bytes) c = static_cast<char>(random());
  dir.write("content.txt", bytes);
  std::string pieces;
  const int result =
      ReadTextFileInPieces(clock, dir.drive("content.txt"), [&](std::string_view piece, uint64_t length) {
        EXPECT_EQ(length, bytes.size());
        pieces += piece;
      });
  EXPECT_EQ(result, 1);
  // Compared inside EXPECT_TRUE so that a failure does not print megabytes of random bytes.
  EXPECT_TRUE(pieces == bytes);

  dir.write("empty.txt", "");
  const auto none = [](std::string_view, uint64_t) { ADD_FAILURE() << "a piece of nothing"; };
  EXPECT_EQ(ReadTextFileInPieces(clock, dir.drive("empty.txt"), none), 0);
  EXPECT_EQ(ReadTextFileInPieces(clock, dir.drive("missing.txt"), none), 0);
}

TEST(SplitCleaningPatterns, RulesOfTheContentList) {
  std::vector<std::string> patterns;
  uint32_t count = 99;
  const std::string long8192(8192, 'p'), long8193(8193, 'q');
  // With limits 20 and 8,192, the second line falls away as a repeat of the first in other letter
  // case, and the first spelling stays. "short" is below the minimum and the 8,193 bytes are above
  // the maximum; the last line counts after trimming.
  std::string text = "<script>evil()</script>\r\n<SCRIPT>EVIL()</SCRIPT>\r\nshort\r\n" + long8192 +
                     "\r\n" + long8193 + "\r\n  <iframe src=x></iframe>  \r\n";
  ASSERT_EQ(SplitCleaningPatterns(text, 20, 8192, &patterns, &count), 1);
  EXPECT_EQ(patterns, (std::vector<std::string>{"<script>evil()</script>", long8192,
                                                "<iframe src=x></iframe>"}));
  EXPECT_EQ(count, 3u);

  // A text without a single pattern is still a success with count 0; only an empty text or
  // unusable limits give 0.
  EXPECT_EQ(SplitCleaningPatterns("\r\n", 5, 8192, &patterns, &count), 1);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(SplitCleaningPatterns(text, 8192, 8192, &patterns, &count), 0) << "maximum <= minimum";
  EXPECT_EQ(SplitCleaningPatterns("", 5, 8192, &patterns, &count), 0);
  EXPECT_TRUE(patterns.empty());
}

// The hashed duplicate test gives exactly what comparing with every accepted pattern gives,
// including the folding of GBK second bytes that look like capitals.
TEST(SplitCleaningPatterns, SameResultAsPairwiseComparison) {
  std::mt19937 random(7);
  // So few letters make repeats that differ only in case frequent, and 0xC4 often takes a
  // following letter, space or line break as its neighbour.
  const char alphabet[] = {'a', 'A', 'b', 'B', '\xC4', '\x41', '\x61', ' ', '\r', '\n', 'z'};
  for (int round = 0; round < 300; ++round) {
    std::string text;
    size_t length = random() % 400;
    for (size_t i = 0; i < length; ++i) text.push_back(alphabet[random() % sizeof alphabet]);
    // The maximum is 1 to 6 above the minimum, because limits without a gap are refused and would
    // compare nothing.
    uint32_t minimum = random() % 4, maximum = minimum + 1 + random() % 6;
    std::vector<std::string> patterns;
    uint32_t count = 0;
    // The return value is left unchecked, since a round may draw length 0, which fails; the lists
    // must agree even then.
    SplitCleaningPatterns(text, minimum, maximum, &patterns, &count);
    EXPECT_EQ(patterns, PairwisePatterns(text, minimum, maximum)) << "round " << round;
    EXPECT_EQ(count, patterns.size());
  }
}

}  // namespace

TEST(ListFileSharing, ReaderWaitsWhileTheOtherProgramWrites) {
  TempDir dir;
  dir.write("Config/FmRepDir.txt", "c:\\web\r\n");
  std::string path = dir.drive("Config/FmRepDir.txt");
  Holder writer(path, 300);
  std::vector<std::string> entries;
  // The real clock is needed here: the other holder lets go only as real time passes, and the read
  // has to outlast it.
  EXPECT_EQ(ReadListFile(plat::SystemClock(), path, 3, 260, false, &entries), 1);
  EXPECT_EQ(entries, std::vector<std::string>{"c:\\web"});
}
