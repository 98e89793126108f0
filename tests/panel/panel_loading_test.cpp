/*
 * Runs the panel's init step on a fresh install and checks what reaches the edits, the message
 * transcript and the disk. Each test plants list files and an ini, drives init alone, then
 * compares the run with what the files should give. The content list is held as Base64 and guarded
 * by a check value in the ini, so the tests derive both from one plain text; the other two lists
 * are plain text.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "common/base64.h"
#include "common/integrity.h"
#include "tests/panel/panel_install.h"
#include "tests/panel/panel_texts_expected.h"

namespace {

// The driver reports each of the three edits even when it is blank, so a run that loaded nothing
// equals these entries and not an empty map.
const std::map<int, std::string> kEmptyEdits = {{1000, ""}, {1002, ""}, {1003, ""}};

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

TEST(PanelLoading, FirstStartCreatesTheConfigurationDirectoryQuietly) {
  PanelInstall install;
  DriverRun run = install.Drive({}, {"init"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.transcript, "");
  EXPECT_TRUE(std::filesystem::is_directory(install.appDir() + "/Config"));
  EXPECT_EQ(run.edits, kEmptyEdits);
}

TEST(PanelLoading, ShowsTheStoredListsWithBlankLinesCollapsed) {
  PanelInstall install;
  const std::string content = "<script>evil()</script>\r\n\r\n<?php eval($_POST[x]); ?>\r\n";
  std::string encoded, value;
  Base64Encode(content, &encoded);
  // The check value covers the plain text, not its Base64 form.
  ComputeIntegrityValue(content, kContentIntegrityName, &value);
  install.WriteFile("Config/FmRepDir.txt", "C:\\a\r\n\r\n\r\nC:\\b\r\n");
  install.WriteFile("Config/FmRepScript.txt", ".php");
  install.WriteFile("Config/FmRepFileInfo.txt", encoded);
  // A stored value in capitals still matches.
  install.WriteFile("qodFileRepHelper.ini", "[qodFileRepHelper]\r\nRepFileChkVal=" + Upper(value));

  DriverRun run = install.Drive({}, {"init"});
  EXPECT_EQ(run.transcript, "");
  // A run of line ends shrinks to one and the edit gets one more at the end, so a, two blank
  // lines, b and a line end show as a, b and a blank line.
  EXPECT_EQ(run.edits[1000], "C:\\a\r\nC:\\b\r\n\r\n");
  EXPECT_EQ(run.edits[1002], ".php\r\n");
  EXPECT_EQ(run.edits[1003], "<script>evil()</script>\r\n<?php eval($_POST[x]); ?>\r\n\r\n");
}

TEST(PanelLoading, ContentListThatFailsItsCheckIsDiscardedWithAMessage) {
  const std::string content = "<iframe src=http://spam.example></iframe>\r\n";
  std::string encoded, value;
  Base64Encode(content, &encoded);
  ComputeIntegrityValue(content, kContentIntegrityName, &value);
  struct Case {
    const char* name;
    std::string list, settings;
    bool reported;
  };
  // The last two rows hold a list too short to check: it yields an empty edit like the others, but
  // no message, even though a check value is stored.
  const std::vector<Case> cases = {
      {"edited by hand", encoded.substr(0, encoded.size() - 4) + "QUFB",
       "RepFileChkVal=" + value, true},
      {"not Base64", "!!!!" + encoded, "RepFileChkVal=" + value, true},
      {"no stored value", encoded, "Running=0", true},
      {"stored value cut short", encoded, "RepFileChkVal=" + value.substr(0, 31), true},
      {"list of two bytes", "QQ", "RepFileChkVal=" + value, false},
      {"empty list", "", "RepFileChkVal=" + value, false},
  };
  for (const Case& c : cases) {
    PanelInstall install;
    install.WriteFile("Config/FmRepDir.txt", "C:\\web\r\n");
    install.WriteFile("Config/FmRepFileInfo.txt", c.list);
    install.WriteFile("qodFileRepHelper.ini", "[qodFileRepHelper]\r\n" + c.settings + "\r\n");
    DriverRun run = install.Drive({}, {"init"});
    EXPECT_EQ(run.transcript,
              c.reported ? Message("error", "ok",
                                   expected::IntegrityBroken(install.driveApp() +
                                                             "\\Config\\FmRepFileInfo.txt"))
                         : "")
        << c.name;
    EXPECT_EQ(run.edits[1003], "") << c.name;
    EXPECT_EQ(run.edits[1000], "C:\\web\r\n\r\n") << c.name << ": the other lists still show";
    EXPECT_EQ(install.ReadFile("Config/FmRepFileInfo.txt"), c.list) << c.name << ": nothing written";
  }
}
