// Every number key read through the table, at and beyond its bounds: the values the loaders
// took before the table existed, written out here so that an edit of the table shows.
#include "config/setting_values.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

// Each row writes the key by its name and reads it back by its id, so a table entry that joins an
// id to another key's name fails as well as one with a wrong bound or default.
TEST(SettingValues, NumberKeysTakeTheirBoundsAndGiveTheDefaultBeyondThem) {
  struct Case {
    const char* name;
    Setting id;
    const char* value;  // nullptr: the key is missing
    // In the unit of the ini file: maxfilesize 261 is expected as 261 here, and the configuration
    // loader turns it into bytes later. Negative input must come out as the default and not as a
    // huge unsigned number.
    uint32_t expected;
  };
  // Where a range is closed, both ends are accepted and their neighbours are not: RepLineMinLen
  // takes 5 and 8192, while 4 and 8193 give 20. For BackupKeepDays the default is 0, so a refused
  // 3651 and a stored 0 read the same.
  const Case cases[] = {
      {"chkfileadd", Setting::kChkFileAdd, nullptr, 1},
      {"chkfileadd", Setting::kChkFileAdd, "0", 0},
      {"chkfileadd", Setting::kChkFileAdd, "2", 1},
      {"chkfileremove", Setting::kChkFileRemove, "1", 1},
      {"chkfileremove", Setting::kChkFileRemove, "-1", 0},
      {"chkfilemodify", Setting::kChkFileModify, "", 1},
      {"chkfilerennameold", Setting::kChkFileRenameOld, nullptr, 0},
      {"chkfilerennamenew", Setting::kChkFileRenameNew, "7", 1},
      // Open at both ends: the bounds themselves give the default.
      {"maxfilesize", Setting::kMaxFileSize, "260", 5120},
      {"maxfilesize", Setting::kMaxFileSize, "261", 261},
      {"maxfilesize", Setting::kMaxFileSize, "5119", 5119},
      {"maxfilesize", Setting::kMaxFileSize, "5120", 5120},
      {"maxfilesize", Setting::kMaxFileSize, "0", 5120},
      {"chkfiletime", Setting::kChkFileTime, "2", 3},
      {"chkfiletime", Setting::kChkFileTime, "30", 30},
      {"chkfiletime", Setting::kChkFileTime, "31", 3},
      {"RepLineMinLen", Setting::kRepLineMinLen, "4", 20},
      {"RepLineMinLen", Setting::kRepLineMinLen, "5", 5},
      {"RepLineMinLen", Setting::kRepLineMinLen, "8192", 8192},
      {"RepLineMinLen", Setting::kRepLineMinLen, "8193", 20},
      {"RepLineMinLen", Setting::kRepLineMinLen, "-5", 20},
      {"autodelfmlog", Setting::kAutoDelFmLog, "0", 30},
      {"autodelfmlog", Setting::kAutoDelFmLog, "1", 1},
      {"autodelfmlog", Setting::kAutoDelFmLog, "59", 59},
      {"autodelfmlog", Setting::kAutoDelFmLog, "60", 30},
      {"Running", Setting::kRunning, "1", 1},
      {"Running", Setting::kRunning, "2", 0},
      {"ReportOnly", Setting::kReportOnly, "1", 1},
      {"BackupKeepDays", Setting::kBackupKeepDays, nullptr, 0},
      {"BackupKeepDays", Setting::kBackupKeepDays, "0", 0},
      {"BackupKeepDays", Setting::kBackupKeepDays, "1", 1},
      {"BackupKeepDays", Setting::kBackupKeepDays, "3650", 3650},
      {"BackupKeepDays", Setting::kBackupKeepDays, "3651", 0},
      {"BackupKeepDays", Setting::kBackupKeepDays, "-1", 0},
  };
  TempDir dir;
  const std::string path = dir.drive("qodFileRepHelper.ini");
  for (const Case& c : cases) {
    // The section header is written even for a missing key, so those rows test an absent entry in
    // a section that exists.
    std::string text = "[qodFileRepHelper]\r\n";
    // nullptr leaves the line out, while "" writes the key with nothing after the equals sign.
    // Both are expected to give the default.
    if (c.value != nullptr) text += std::string(c.name) + "=" + c.value + "\r\n";
    dir.write("qodFileRepHelper.ini", text);
    EXPECT_EQ(ReadNumberSetting(c.id, path), c.expected)
        << c.name << "=" << (c.value ? c.value : "(missing)");
  }
}

// The first two reads come before any write, when the file does not exist yet, and so show the
// defaults for text keys.
TEST(SettingValues, TextKeysAndWritesUseTheTablesNames) {
  TempDir dir;
  const std::string path = dir.drive("qodFileRepHelper.ini");
  EXPECT_EQ(ReadTextSetting(Setting::kHomePage, path), "https://www.example.com");
  EXPECT_EQ(ReadTextSetting(Setting::kOnCleanCommand, path), "");
  ASSERT_TRUE(WriteSetting(Setting::kRunning, "1", path));
  ASSERT_TRUE(WriteSetting(Setting::kHomePage, "\"https://a.example\"", path));
  ASSERT_TRUE(WriteSetting(Setting::kOnCleanCommand, "\"/opt/my tools/n\" -x", path));
  // Quotes are stored exactly as passed in, and new keys follow one another in the order they were
  // written.
  EXPECT_EQ(dir.read("qodFileRepHelper.ini"),
            "[qodFileRepHelper]\r\nRunning=1\r\nHomePage=\"https://a.example\"\r\n"
            "OnCleanCommand=\"/opt/my tools/n\" -x\r\n");
  EXPECT_EQ(ReadNumberSetting(Setting::kRunning, path), 1u);
  // An ordinary read takes off the enclosing quotes. The command is read with keepQuotes, because
  // its quotes hold a program path with a blank together.
  EXPECT_EQ(ReadTextSetting(Setting::kHomePage, path), "https://a.example");
  EXPECT_EQ(ReadTextSetting(Setting::kOnCleanCommand, path, /*keepQuotes=*/true),
            "\"/opt/my tools/n\" -x");
}

}  // namespace
