/*
 * Writes a settings file and list files into a temporary drive, loads them into a
 * MonitorConfiguration and checks the resulting numbers, lists and fixed record tables. Files have
 * to be in place before Load(), which reads the settings from the ini path and the lists from the
 * Config folder. The fixture owns one configuration object, so a further Load() in the same test
 * runs over the values of the one before. Cleaning patterns need two files that agree: the encoded
 * content list and, in the ini file, the integrity value that SaveContent() returns. The last test
 * loads two configurations from different files and moves one into the other.
 */
#include "config/monitor_configuration.h"

#include <gtest/gtest.h>

#include <memory>

#include "common/base64.h"
#include "common/integrity.h"
#include "platform/code_page.h"
#include "tests/support/test_support.h"

namespace {

// Turns a record's character array into a string, so that EXPECT_EQ compares the text and not two
// addresses. It stops at the first NUL, so a cleared record reads as u"".
std::u16string Wide(const char16_t* text) { return text; }

// A plain vector can be compared with the expected list in one EXPECT_EQ and is printed when they
// differ.
std::vector<std::string> Strings(const PatternList& list) {
  return std::vector<std::string>(list.begin(), list.end());
}

class LoaderTest : public ::testing::Test {
 protected:
  TempDir dir;
  FakeClock clock;
  std::unique_ptr<MonitorConfiguration> config = std::make_unique<MonitorConfiguration>();

  // The loader is given the directory with its trailing backslash; the first built-in exclusion is
  // expected without it.
  std::string exeDir() const { return dir.drive() + "\\"; }
  // Puts the section header before the given lines, which must bring their own CRLF. Keys left out
  // of a call are missing for the next Load(), so the tests pass all the keys they need together.
  void Settings(const std::string& lines) {
    dir.write("qodFileRepHelper.ini", "[qodFileRepHelper]\r\n" + lines);
  }
  // The content list as the Control panel saves it; returns its integrity value.
  std::string SaveContent(const std::string& text) {
    // The integrity value is taken over the plain text and not over the Base64 that goes into the
    // file. The caller must store the returned value as RepFileChkVal, or the loader takes no
    // pattern from the list.
    std::string encoded, value;
    EXPECT_EQ(Base64Encode(text, &encoded), 1);
    EXPECT_EQ(ComputeIntegrityValue(text, kContentIntegrityName, &value), 1);
    dir.write("Config/FmRepFileInfo.txt", encoded);
    return value;
  }
  // The result is expected to be 1 even where files are missing, a list is damaged or a setting is
  // refused. Such input shows only in the fields, so the tests have to look there.
  void Load() { EXPECT_EQ(LoadMonitorConfiguration(clock, exeDir(), dir.drive("qodFileRepHelper.ini"), config.get()), 1); }
};

// Neither the ini file nor a list file is written here, so each value checked is what the loader
// supplies by itself.
TEST_F(LoaderTest, NothingConfiguredGivesDefaultsAndTheBuiltInExclusions) {
  Load();
  EXPECT_EQ(config->chkfileadd, 1);
  EXPECT_EQ(config->chkfileremove, 0);
  EXPECT_EQ(config->chkfilemodify, 1);
  EXPECT_EQ(config->chkfilerennameold, 0);
  EXPECT_EQ(config->chkfilerennamenew, 1);
  // Held in bytes: the default of 5120 in the ini file's unit, times 1024.
  EXPECT_EQ(config->maxFileSize, 5242880u);
  EXPECT_EQ(config->quietSeconds, 3u);
  EXPECT_TRUE(config->directoryList.empty());
  EXPECT_TRUE(config->scriptTypeList.empty());
  EXPECT_TRUE(config->cleaningPatterns.empty());
  EXPECT_EQ(RecordsInUse(config->extensions), 0u);
  EXPECT_EQ(RecordsInUse(config->watchedDirectories), 0u);
  EXPECT_EQ(RecordsInUse(config->userExclusions), 0u);

  // Asserted, because the checks below index these five records.
  ASSERT_EQ(RecordsInUse(config->builtinExclusions), 5u);
  std::u16string first = plat::GbkToWide(dir.drive());
  EXPECT_EQ(Wide(config->builtinExclusions[0].path), first);
  std::u16string lowered = first;
  // Only A to Z are lowered, by adding 32 ('A' 65 becomes 'a' 97). Other characters in the
  // temporary path are expected unchanged in the lowered copy.
  for (char16_t& c : lowered) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  }
  EXPECT_EQ(Wide(config->builtinExclusions[0].lowered), lowered);
  EXPECT_EQ(Wide(config->builtinExclusions[1].path), u"C:\\qodStopKeyWord");
  EXPECT_EQ(Wide(config->builtinExclusions[1].lowered), u"c:\\qodstopkeyword");
  EXPECT_EQ(Wide(config->builtinExclusions[2].path), u"?:\\MavoFileMon\\*");
  EXPECT_EQ(Wide(config->builtinExclusions[3].path), u"?:\\__repfile_backup\\*");
  EXPECT_EQ(Wide(config->builtinExclusions[4].path), u"?:\\qodFileScan\\*");
}

// A value out of range gives the default and is not moved to the nearest bound: chkfiletime=31
// gives 3, not 30. maxfilesize is multiplied by 1024 after the check, so 261 becomes 267264 and
// 0x200, which is 512, becomes 524288. Keys that a case leaves out are expected at their defaults
// too.
TEST_F(LoaderTest, NumbersOutsideTheirRangeGiveTheDefault) {
  const struct {
    const char* settings;
    int32_t add, remove, modify, renameOld, renameNew;
    uint32_t maxFileSize, quiet;
  } cases[] = {
      {"chkfileadd=7\r\nchkfileremove=5\r\nchkfilemodify=2\r\nchkfilerennameold=-1\r\nchkfilerennamenew=0\r\n",
       1, 0, 1, 0, 0, 5242880, 3},
      {"chkfileadd=0\r\nchkfileremove=1\r\nchkfilerennameold=1\r\nmaxfilesize=261\r\nchkfiletime=30\r\n",
       0, 1, 1, 1, 1, 267264, 30},
      {"maxfilesize=5119\r\nchkfiletime=2\r\n", 1, 0, 1, 0, 1, 5241856, 3},
      {"maxfilesize=260\r\nchkfiletime=31\r\n", 1, 0, 1, 0, 1, 5242880, 3},
      {"maxfilesize=-1\r\nchkfiletime=-1\r\n", 1, 0, 1, 0, 1, 5242880, 3},
      {"maxfilesize=0x200\r\nchkfiletime=0x1e\r\n", 1, 0, 1, 0, 1, 524288, 30},
  };
  // The cases share one configuration, so their order adds a check: chkfileadd is 0 after the
  // second case and must be back at 1 after the third, which does not mention it.
  for (const auto& c : cases) {
    Settings(c.settings);
    Load();
    EXPECT_EQ(config->chkfileadd, c.add) << c.settings;
    EXPECT_EQ(config->chkfileremove, c.remove) << c.settings;
    EXPECT_EQ(config->chkfilemodify, c.modify) << c.settings;
    EXPECT_EQ(config->chkfilerennameold, c.renameOld) << c.settings;
    EXPECT_EQ(config->chkfilerennamenew, c.renameNew) << c.settings;
    EXPECT_EQ(config->maxFileSize, c.maxFileSize) << c.settings;
    EXPECT_EQ(config->quietSeconds, c.quiet) << c.settings;
  }
}

// The last command both begins and ends with a quote. Taking those two off as an enclosing pair
// would leave /opt/my tools/notify" --to "ops team, which no longer splits into the right
// arguments. Blanks around an unquoted command are dropped.
TEST_F(LoaderTest, AdministratorSettingsTakeTheirRangesAndTheCommandKeepsItsQuotes) {
  const struct {
    const char* settings;
    int32_t reportOnly;
    uint32_t keepDays;
    const char* command;
  } cases[] = {
      {"", 0, 0, ""},
      {"ReportOnly=1\r\nBackupKeepDays=3650\r\n", 1, 3650, ""},
      {"ReportOnly=2\r\nBackupKeepDays=3651\r\n", 0, 0, ""},
      {"ReportOnly=-1\r\nBackupKeepDays=-5\r\n", 0, 0, ""},
      {"BackupKeepDays=1\r\nOnCleanCommand= /usr/bin/logger -t qod \r\n", 0, 1,
       "/usr/bin/logger -t qod"},
      {"OnCleanCommand=\"/opt/my tools/notify\" --to \"ops team\"\r\n", 0, 0,
       "\"/opt/my tools/notify\" --to \"ops team\""},
  };
  for (const auto& c : cases) {
    Settings(c.settings);
    Load();
    EXPECT_EQ(config->reportOnly, c.reportOnly) << c.settings;
    EXPECT_EQ(config->backupKeepDays, c.keepDays) << c.settings;
    EXPECT_EQ(config->onCleanCommand, c.command) << c.settings;
  }
}

// exec would end the program name at a NUL ("mail\0x" runs mail), and a line break or an escape
// would garble the console and run-log lines that show the command: the setting is refused,
// with a message that names it, and no command is kept.
TEST_F(LoaderTest, CommandWithAControlByteIsRefused) {
  // The lengths 6 and 1 are needed because a std::string built from the bare literal would end at
  // the NUL and the case would test plain "mail" or an empty command. A tab inside the command is
  // refused as well, while the tabs around the command further down are trimmed.
  for (const std::string& command :
       {std::string("mail\0x", 6), std::string("\0", 1), std::string("mail\rx"),
        std::string("a\x01"), std::string("logger\x1b[31m x"), std::string("mail\x7F"),
        std::string("mail\tx"),
        std::string("\"/opt/notify\" \"a\x1f\"")}) {
    // PrintToString escapes the control bytes, so a failure message stays readable.
    SCOPED_TRACE(testing::PrintToString(command));
    Settings("OnCleanCommand=" + command + "\r\nReportOnly=1\r\n");
    Load();
    EXPECT_EQ(config->onCleanCommand, "");
    EXPECT_NE(config->refusedSetting.find("OnCleanCommand"), std::string::npos)
        << config->refusedSetting;
    EXPECT_EQ(config->reportOnly, 1) << "the rest is still read";
  }
  // Blanks around the command are no part of it; GBK text is no control byte.
  Settings("OnCleanCommand=\t/usr/bin/通知 --to 值班 \t\r\n");
  Load();
  EXPECT_EQ(config->onCleanCommand, "/usr/bin/通知 --to 值班");
  // The last command of the loop left a message here, so an empty string shows that a load also
  // clears the refusal of the load before.
  EXPECT_EQ(config->refusedSetting, "");
}

// The lists and the record tables can differ in length. The entry of a dot and 31 letters stays in
// scriptTypeList but gets no record, so "*" moves up to index 2. The directory file has 1000
// lines, all of them in directoryList, but the table takes 999.
TEST_F(LoaderTest, ListsFillTheirTablesInOrder) {
  dir.write("Config/FmRepScript.txt", ".PHP\r\n.asp\r\n." + std::string(31, 'x') + "\r\n*\r\n");
  std::string dirs = "D:\\Web\r\n";
  for (int i = 0; i < 999; ++i) dirs += "c:\\site" + std::to_string(i) + "\r\n";
  dir.write("Config/FmRepDir.txt", dirs);
  dir.write("Config/FMRepExDir.txt", "D:\\Web\\Cache\r\n");
  Load();
  EXPECT_EQ(config->scriptTypeList,
            (std::vector<std::string>{".php", ".asp", "." + std::string(31, 'x'), "*"}));
  ASSERT_EQ(RecordsInUse(config->extensions), 3u) << "32 bytes do not fit a record";
  EXPECT_EQ(Wide(config->extensions[0].extension), u".php");
  EXPECT_EQ(Wide(config->extensions[1].extension), u".asp");
  EXPECT_EQ(Wide(config->extensions[2].extension), u"*");

  EXPECT_EQ(config->directoryList.size(), 1000u);
  ASSERT_EQ(RecordsInUse(config->watchedDirectories), 999u);
  EXPECT_EQ(Wide(config->watchedDirectories[0].path), u"D:\\Web");
  EXPECT_EQ(Wide(config->watchedDirectories[0].lowered), u"d:\\web");
  // Index 0 is D:\Web, so index i holds site i-1 and the last record holds site997. The thousandth
  // line, site998, has no record.
  EXPECT_EQ(Wide(config->watchedDirectories[998].path), u"c:\\site997");

  ASSERT_EQ(RecordsInUse(config->userExclusions), 1u);
  // Watched directories keep their spelling in path and have a lowered copy beside it; for user
  // exclusions path itself is already lowered.
  EXPECT_EQ(Wide(config->userExclusions[0].path), u"d:\\web\\cache") << "read lowered";
}

// The three lengths surround the limits used: 20 is just long enough for the default minimum, and
// 30 is just long enough once the minimum is raised to 30.
TEST_F(LoaderTest, PatternsOnlyFromAContentListWhoseValueMatches) {
  const std::string p20(20, 'a'), p25(25, 'b'), p30(30, 'c');
  std::string value = SaveContent(p20 + "\r\n" + p25 + "\r\n" + p30 + "\r\n");

  Settings("RepFileChkVal=" + value + "\r\n");
  Load();
  EXPECT_EQ(Strings(config->cleaningPatterns), (std::vector<std::string>{p20, p25, p30}));

  // The minimum length raised after saving: shorter patterns drop out, the others stay.
  Settings("RepLineMinLen=30\r\nRepFileChkVal=" + value + "\r\n");
  Load();
  // The value still matches although two patterns are dropped, because it covers the saved text
  // and not the patterns that are left.
  EXPECT_EQ(Strings(config->cleaningPatterns), (std::vector<std::string>{p30}));

  std::string upper = value;
  // The cast is needed because std::toupper is undefined for negative values other than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  Settings("RepFileChkVal=" + upper + "\r\n");
  Load();
  EXPECT_EQ(config->cleaningPatterns.size(), 3u) << "capital hexadecimal digits still match";
}

// The check is all or nothing: when the value does not match, the untouched lines of the list are
// dropped with the changed one.
TEST_F(LoaderTest, DamagedContentListGivesNoPattern) {
  const std::string text = std::string(20, 'a') + "\r\n" + std::string(20, 'b') + "\r\n";
  std::string value = SaveContent(text);
  std::string encoded = dir.read("Config/FmRepFileInfo.txt");

  struct Damage {
    const char* name;
    std::string content;
    std::string settings;
  };
  std::string handEdited;
  // Valid Base64 of the saved text plus one more line, while the stored value still belongs to the
  // two-line text. Only the integrity comparison can tell this case from a good list.
  Base64Encode(text + std::string(20, 'c') + "\r\n", &handEdited);
  const Damage cases[] = {
      {"edited by hand, valid Base64", handEdited, "RepFileChkVal=" + value + "\r\n"},
      {"line break in the Base64", encoded.substr(0, 8) + "\r\n" + encoded.substr(8),
       "RepFileChkVal=" + value + "\r\n"},
      {"not Base64 at all", "%%%%", "RepFileChkVal=" + value + "\r\n"},
      {"no stored value", encoded, ""},
      {"value of 31 digits", encoded, "RepFileChkVal=" + value.substr(1) + "\r\n"},
      {"first value empty", encoded, "RepFileChkVal=\r\nRepFileChkVal=" + value + "\r\n"},
  };
  for (const Damage& d : cases) {
    dir.write("Config/FmRepFileInfo.txt", d.content);
    Settings(d.settings);
    Load();
    EXPECT_TRUE(config->cleaningPatterns.empty()) << d.name;
  }
  // The settings now hold the right value again, so the missing file is the only reason left for
  // an empty result.
  std::filesystem::remove(dir.hostPath("Config/FmRepFileInfo.txt"));
  Settings("RepFileChkVal=" + value + "\r\n");
  Load();
  EXPECT_TRUE(config->cleaningPatterns.empty()) << "missing content file";
}

// A reload loads into the same configuration again: lists that went missing leave nothing behind.
TEST_F(LoaderTest, LoadingAgainKeepsNothingOfTheLastLoad) {
  dir.write("Config/FmRepScript.txt", ".php\r\n.asp\r\n");
  dir.write("Config/FmRepDir.txt", "D:\\Web\r\nD:\\Two\r\n");
  dir.write("Config/FMRepExDir.txt", "D:\\Web\\Cache\r\n");
  Load();
  ASSERT_EQ(config->directoryList.size(), 2u);
  dir.write("Config/FmRepScript.txt", "");
  std::filesystem::remove(dir.hostPath("Config/FmRepDir.txt"));
  std::filesystem::remove(dir.hostPath("Config/FMRepExDir.txt"));
  Load();
  EXPECT_TRUE(config->scriptTypeList.empty());
  EXPECT_TRUE(config->directoryList.empty());
  EXPECT_EQ(RecordsInUse(config->extensions), 0u);
  EXPECT_EQ(RecordsInUse(config->watchedDirectories), 0u);
  EXPECT_EQ(RecordsInUse(config->userExclusions), 0u);
}

// A reloaded configuration takes the place of the one in force, table by table, whether its
// tables are longer or shorter, and the reloaded one can be loaded into again.
TEST_F(LoaderTest, AdoptingAConfigurationReplacesEveryPartOfTheOld) {
  const std::string pattern(20, 'a');
  // SaveContent() writes the content file while this argument is being built, so the list and its
  // value are both in place before Load().
  Settings("RepFileChkVal=" + SaveContent(pattern + "\r\n") + "\r\nchkfiletime=9\r\n");
  dir.write("Config/FmRepScript.txt", ".php\r\n.asp\r\n.inc\r\n");
  dir.write("Config/FmRepDir.txt", "D:\\One\r\n");
  dir.write("Config/FMRepExDir.txt", "D:\\One\\A\r\nD:\\One\\B\r\n");
  Load();
  // In force: longer script and directory lists, no exclusions, the default quiet period.
  auto inForce = std::make_unique<MonitorConfiguration>();
  dir.write("Config/FmRepScript.txt", ".a1\r\n.a2\r\n.a3\r\n.a4\r\n");
  dir.write("Config/FmRepDir.txt", "D:\\One\r\nD:\\Two\r\nD:\\Three\r\n");
  std::filesystem::remove(dir.hostPath("Config/FMRepExDir.txt"));
  // Without RepFileChkVal the content file still on disk yields no patterns, so those found after
  // the adoption can only come from config.
  Settings("");
  // Load() fills the fixture's config, so the second object needs a direct call.
  LoadMonitorConfiguration(clock, exeDir(), dir.drive("qodFileRepHelper.ini"), inForce.get());
  ASSERT_EQ(RecordsInUse(inForce->extensions), 4u);
  ASSERT_EQ(RecordsInUse(inForce->watchedDirectories), 3u);

  // The first argument receives and the second gives. Extensions shrink from 4 records to 3 and
  // directories from 3 to 1, so the records beyond the new end must be blanked; user exclusions
  // grow from none to 2.
  AdoptMonitorConfiguration(inForce.get(), config.get());
  EXPECT_EQ(inForce->scriptTypeList, (std::vector<std::string>{".php", ".asp", ".inc"}));
  ASSERT_EQ(RecordsInUse(inForce->extensions), 3u);
  EXPECT_EQ(Wide(inForce->extensions[2].extension), u".inc");
  EXPECT_EQ(inForce->extensions[3].inUse, 0);
  EXPECT_EQ(Wide(inForce->extensions[3].extension), u"") << "the old record is cleared";
  EXPECT_EQ(inForce->directoryList, (std::vector<std::string>{"D:\\One"}));
  EXPECT_EQ(RecordsInUse(inForce->watchedDirectories), 1u);
  EXPECT_EQ(Wide(inForce->watchedDirectories[2].path), u"");
  ASSERT_EQ(RecordsInUse(inForce->userExclusions), 2u);
  EXPECT_EQ(Wide(inForce->userExclusions[1].lowered), u"d:\\one\\b");
  EXPECT_EQ(RecordsInUse(inForce->builtinExclusions), 5u);
  EXPECT_EQ(inForce->quietSeconds, 9u);
  EXPECT_EQ(Strings(inForce->cleaningPatterns), (std::vector<std::string>{pattern}));
  // The patterns and the directory list are moved out, so the giving side ends up without them.
  EXPECT_TRUE(config->cleaningPatterns.empty());
  EXPECT_TRUE(config->directoryList.empty());

  // The one taken from is loaded again, with longer tables than before.
  dir.write("Config/FmRepDir.txt", "D:\\One\r\nD:\\Two\r\n");
  Load();
  EXPECT_EQ(RecordsInUse(config->watchedDirectories), 2u);
  // This time the directory table in force grows, from one record to two.
  AdoptMonitorConfiguration(inForce.get(), config.get());
  EXPECT_EQ(RecordsInUse(inForce->watchedDirectories), 2u);
  EXPECT_EQ(Wide(inForce->watchedDirectories[1].path), u"D:\\Two");
}

}  // namespace
