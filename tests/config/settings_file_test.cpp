/*
 * Tests the ini layer from the bottom up: parsing a number, finding and setting a value in text
 * held in memory, then reading and writing the file itself. The in-memory functions are checked on
 * exact strings, because a write has to leave the lines it does not concern as they were. The file
 * tests cover missing and unreadable content, the file's mode, and two threads writing different
 * keys while a third reads.
 */
#include "config/settings_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "config/ini_text.h"
#include "tests/support/test_labels.h"
#include "tests/support/test_support.h"

namespace {

// Leading blanks and a sign are accepted, and reading stops at the first character that is no
// digit, so "55zz" is 55 and "abc" is 0. A leading 0 does not mean octal, but 0x means
// hexadecimal. Large numbers wrap at 32 bits: 4294967297 is 2^32 + 1 and gives 1.
TEST(ProfileInt, ReadsLikeThePlatform) {
  const struct {
    const char* text;
    int32_t value;
  } cases[] = {
      {"30", 30},     {"  7", 7},          {"55zz", 55},       {"abc", 0},
      {"-1", -1},     {"+12", 12},         {"0x10", 16},       {"0XfF", 255},
      {"007", 7},     {"4294967297", 1},   {"5120 ; kB", 5120},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseProfileInt(c.text), c.value) << c.text;
}

// Section and key names match without regard to case, so [QODFILEREPHELPER] is the section found.
// A second section of the same name is not searched, which is why "late" is missing, and a line
// that starts with a semicolon is no entry.
TEST(IniText, FindsTheFirstEntryOfTheFirstSection) {
  const std::string text =
      "; comment\r\n[other]\r\nRunning=7\r\n[QODFILEREPHELPER]\r\n  running = 1 \r\n"
      "Running=2\r\n;chkfiletime=9\r\nquoted=\"12\"\r\n[qodFileRepHelper]\r\nlate=1\r\n";
  EXPECT_EQ(FindIniValue(text, "qodFileRepHelper", "Running"), "1");
  EXPECT_EQ(FindIniValue(text, "qodFileRepHelper", "quoted"), "12");
  EXPECT_EQ(FindIniValue(text, "qodFileRepHelper", "chkfiletime"), std::nullopt);
  EXPECT_EQ(FindIniValue(text, "qodFileRepHelper", "late"), std::nullopt);
  EXPECT_EQ(FindIniValue(text, "missing", "Running"), std::nullopt);
}

// A new key goes after the section's last entry and before the blank line that follows it. A
// missing section is added at the end, after a line break if the last line had none; empty text
// gets no such break in front.
TEST(IniText, WritingReplacesInPlaceAndKeepsEveryOtherLine) {
  const std::string text =
      "# hand-made\r\n[qodFileRepHelper]\r\nchkfiletime = 5 \r\nRunning=1\r\n\r\n[x]\nk=v\n";
  EXPECT_EQ(SetIniValue(text, "qodFileRepHelper", "Running", "0"),
            "# hand-made\r\n[qodFileRepHelper]\r\nchkfiletime = 5 \r\nRunning=0\r\n\r\n[x]\nk=v\n");
  EXPECT_EQ(SetIniValue(text, "qodFileRepHelper", "RepFileChkVal", "ab"),
            "# hand-made\r\n[qodFileRepHelper]\r\nchkfiletime = 5 \r\nRunning=1\r\n"
            "RepFileChkVal=ab\r\n\r\n[x]\nk=v\n");
  EXPECT_EQ(SetIniValue("[x]\nk=v", "qodFileRepHelper", "Running", "1"),
            "[x]\nk=v\r\n[qodFileRepHelper]\r\nRunning=1\r\n");
  EXPECT_EQ(SetIniValue("", "qodFileRepHelper", "Running", "1"), "[qodFileRepHelper]\r\nRunning=1\r\n");
}

TEST(SettingsFile, MissingOrGarbageFileGivesDefaults) {
  TempDir dir;
  std::string path = dir.drive("qodFileRepHelper.ini");
  EXPECT_EQ(ReadProfileInt(kSettingsSection, "chkfiletime", 3, path), 3);
  std::string garbage;
  // 7919 is odd, so the products run through all 256 byte values in each 256 steps. The 4096 bytes
  // therefore include NULs, line breaks and brackets.
  for (int i = 0; i < 4096; ++i) garbage.push_back(static_cast<char>((i * 7919) % 256));
  dir.write("qodFileRepHelper.ini", garbage);
  EXPECT_EQ(ReadProfileInt(kSettingsSection, "chkfiletime", 3, path), 3);
  EXPECT_TRUE(WriteProfileString(kSettingsSection, "Running", "1", path));
  EXPECT_EQ(ReadProfileInt(kSettingsSection, "Running", 0, path), 1);
  // The new section has to be added behind the garbage, since none of it is a section that could
  // take the key.
  EXPECT_EQ(dir.read("qodFileRepHelper.ini").substr(0, garbage.size()), garbage)
      << "the bytes that were there stay";
}

TEST(SettingsFile, WriteCreatesFileAndKeepsItsMode) {
  TempDir dir;
  std::string path = dir.drive("qodFileRepHelper.ini");
  ASSERT_TRUE(WriteProfileString(kSettingsSection, "Running", "1", path));
  EXPECT_EQ(dir.read("qodFileRepHelper.ini"), "[qodFileRepHelper]\r\nRunning=1\r\n");
  std::filesystem::permissions(dir.hostPath("qodFileRepHelper.ini"),
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                   std::filesystem::perms::group_read);
  // This write meets an existing file whose mode was just changed, and must leave that mode in
  // place.
  ASSERT_TRUE(WriteProfileString(kSettingsSection, "Running", "0", path));
  EXPECT_EQ(std::filesystem::status(dir.hostPath("qodFileRepHelper.ini")).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                std::filesystem::perms::group_read);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.host()),
                          std::filesystem::directory_iterator()),
            1)
      << "no temporary file stays behind";
  // No directory stands behind drive Q:, so the write has to report failure.
  EXPECT_FALSE(WriteProfileString(kSettingsSection, "Running", "1", "Q:\\unmapped\\x.ini"));
}

QOD_TEST_LABELS(SettingsFile, ConcurrentWritersNeverLoseAKey, "threads");
// Two writers, each with its own key, and a reader, all at once: no key is ever lost and the
// reader never sees a half-written file.
TEST(SettingsFile, ConcurrentWritersNeverLoseAKey) {
  TempDir dir;
  std::string path = dir.drive("qodFileRepHelper.ini");
  // The file and this key must exist before the reader starts, or its first reads would count as
  // bad. Running appears only with its writer's first write.
  ASSERT_TRUE(WriteProfileString(kSettingsSection, "RepFileChkVal", "0", path));
  constexpr int kWrites = 1000;
  std::atomic<bool> done{false};
  std::atomic<int> badReads{0}, reads{0};
  std::thread reader([&] {
    while (!done) {
      // The check below looks for the key first, so empty text is already counted as bad before
      // back() would be called on it. The 19 characters compared are the 18 of the section header
      // and its carriage return.
      std::string text = dir.read("qodFileRepHelper.ini");
      ++reads;
      // Both keys are present in every complete version of the file.
      if (!FindIniValue(text, kSettingsSection, "RepFileChkVal") ||
          text.substr(0, 19) != "[qodFileRepHelper]\r" || text.back() != '\n') {
        ++badReads;
      }
    }
  });
  auto writer = [&](const char* key) {
    for (int i = 1; i <= kWrites; ++i) WriteProfileString(kSettingsSection, key, std::to_string(i), path);
  };
  std::thread a(writer, "Running");
  std::thread b(writer, "RepFileChkVal");
  a.join();
  b.join();
  // Set only after both writers have ended, so the reader runs during all the writes. It is joined
  // before the counters and the final values are checked.
  done = true;
  reader.join();
  EXPECT_EQ(badReads.load(), 0) << "of " << reads.load() << " reads";
  // Each writer counts up to 1000 on its own key. Had one put back text it read before the other's
  // last write, that other key would end below 1000.
  EXPECT_EQ(ReadProfileInt(kSettingsSection, "Running", 0, path), kWrites);
  EXPECT_EQ(ReadProfileInt(kSettingsSection, "RepFileChkVal", 0, path), kWrites);
}

}  // namespace
