/*
 * Drives the panel's Start action against throw-away installs and checks its steps in order:
 * refuse bad input, save the normalised lists, find the Monitor, ask, launch. Each test prepares
 * an install, types the three edits (1000 directories, 1002 script types, 1003 content lines) and
 * scripts the answers to the message boxes. The transcript then shows which boxes appeared and in
 * what order, and the files on disk show what was saved. A refusal stops before anything is
 * written, while a failed save is reported and Start carries on.
 */
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "common/base64.h"
#include "common/integrity.h"
#include "tests/panel/panel_install.h"
#include "tests/panel/panel_texts_expected.h"

namespace fs = std::filesystem;

namespace {

// 46 bytes, above the default minimum of 20 and below the 4096 limit, so a content list holding it
// is accepted.
const std::string kPattern = "<script src=http://spam.example/x.js></script>";

std::string ManyLines(int count, const std::string& prefix, size_t length) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    char number[16];
    std::snprintf(number, sizeof number, "%d", i);
    std::string line = prefix + number;
    line.insert(prefix.size(), length - line.size(), '0');
    text += line + "\r\n";
  }
  return text;
}

}  // namespace

// Each refusal names its reason, puts the caret in the edit at fault, leaves the edits as typed
// and writes nothing.
TEST(PanelStart, RefusesInvalidListsOneReasonAtATime) {
  struct Case {
    const char* name;
    std::string directories, scripts, content, settings;
    std::string message;
    int focus;
    std::function<void(PanelInstall&)> setup = nullptr;
  };
  const std::string pattern = kPattern + "\r\n";
  // With its line end each long directory takes 42 bytes: 196 make 8232 and are refused, 195 make
  // 8190 and pass, which shows in the refusal moving on to the empty script list. The 32 script
  // types make 32 x 258 = 8256. A minimum of 4096 or 8192 is used as given, while 4 or 9000 falls
  // back to 20: the 19-byte line would satisfy 4 and is still refused.
  const std::vector<Case> cases = {
      {"no directory", "", ".php", pattern, "", expected::kNoDirectory, 1000, nullptr},
      {"blank directories", " \t\r\n\r\n  ", ".php", pattern, "", expected::kNoDirectory, 1000, nullptr},
      {"drive root", "C:", ".php", pattern, "", expected::DirectoryMissing("C:\\"), 1000, nullptr},
      {"trailing backslash", "C:\\site\\", ".php", pattern, "",
       expected::DirectoryMissing("C:\\site\\"), 1000, nullptr},
      {"first missing directory", "C:\\site\r\nC:\\nowhere\r\nC:\\gone", ".php", pattern, "",
       expected::DirectoryMissing("C:\\nowhere"), 1000, nullptr},
      // A file where a directory was meant would leave the Monitor nothing to watch.
      {"file named as a directory", "C:\\site\r\nC:\\site\\index.php", ".php", pattern, "",
       expected::DirectoryMissing("C:\\site\\index.php"), 1000,
       [](PanelInstall& install) { WriteHostFile(install.driveC() + "/site/index.php", "x"); }},
      {"196 directories of 40 bytes", ManyLines(196, "C:\\d", 40), ".php", pattern, "",
       expected::kDirectoryTextTooLong, 1000, nullptr},
      {"195 directories of 40 bytes pass", ManyLines(195, "C:\\d", 40), "", pattern, "",
       expected::kNoScriptType, 1002,
       [](PanelInstall& install) {
         for (int i = 0; i < 195; ++i) {
           char name[48];
           std::snprintf(name, sizeof name, "d%036d", i);  // 37 bytes, with "C:\\" 40
           install.MakeSiteDirectory(name);
         }
       }},
      {"no script type", "C:\\site", "\r\n", pattern, "", expected::kNoScriptType, 1002, nullptr},
      {"script list too long", "C:\\site", ManyLines(32, ".", 256), pattern, "",
       expected::kScriptTextTooLong, 1002, nullptr},
      {"only short content", "C:\\site", ".php", "too short\r\n", "", expected::NoContentLine(20),
       1003},
      {"minimum of 4096", "C:\\site", ".php", std::string(4096, 'x'), "RepLineMinLen=4096\r\n",
       expected::NoContentLine(4096), 1003, nullptr},
      {"minimum of 8192", "C:\\site", ".php", std::string(4096, 'x'), "RepLineMinLen=8192\r\n",
       expected::NoContentLine(8192), 1003, nullptr},
      {"minimum of 4 counts as 20", "C:\\site", ".php", "nineteen characters", "RepLineMinLen=4\r\n",
       expected::NoContentLine(20), 1003, nullptr},
      {"minimum of 9000 counts as 20", "C:\\site", ".php", "x\r\n", "RepLineMinLen=9000\r\n",
       expected::NoContentLine(20), 1003, nullptr},
      {"content line over 4096 bytes", "C:\\site", ".php", std::string(4097, 'x'), "",
       expected::NoContentLine(20), 1003, nullptr},
  };
  for (const Case& c : cases) {
    PanelInstall install;
    install.MakeSiteDirectory("site");
    install.WriteFile("qodFileRepHelper.ini", "[qodFileRepHelper]\r\n" + c.settings);
    if (c.setup) c.setup(install);
    const std::map<int, std::string> edits = {
        {1000, c.directories}, {1002, c.scripts}, {1003, c.content}};
    DriverRun run = install.Drive(edits, {"init", "start"});
    EXPECT_EQ(run.transcript,
              Message("question", "ok", c.message) + "focus " + std::to_string(c.focus) + "\n")
        << c.name;
    EXPECT_EQ(run.edits, edits) << c.name;
    EXPECT_FALSE(install.Exists("Config/FmRepDir.txt")) << c.name;
    EXPECT_EQ(install.ReadFile("qodFileRepHelper.ini"), "[qodFileRepHelper]\r\n" + c.settings)
        << c.name;
  }
}

TEST(PanelStart, SavesNormalisedListsThenAsksBeforeStarting) {
  PanelInstall install;
  install.MakeSiteDirectory("site/sub");
  install.WriteFile("Config/FmRepDir.txt", "C:\\old\r\n");
  // An earlier list that is read-only must still be replaced.
  chmod((install.appDir() + "/Config/FmRepDir.txt").c_str(), 0444);
  // Directories are trimmed and compared without case, the first spelling winning: c:\SITE repeats
  // C:\site and goes, as does the blank line. Script types are lower-cased, so the later .php
  // repeats .PHP. Of the content only kPattern stays: the upper-case copy is a repeat, "short" is
  // under 20 bytes and the run of y is over 4096.
  const std::map<int, std::string> edits = {
      {1000, "  C:\\site \r\nc:\\SITE\r\n\r\n\tC:\\site\\sub"},
      {1002, ".PHP\r\n.Asp\r\n.php\r\n"},
      {1003, kPattern + "\r\n" + "<SCRIPT SRC=http://spam.example/x.js></SCRIPT>\r\nshort\r\n" +
                 std::string(4097, 'y') + "\r\n"}};
  DriverRun run = install.Drive(edits, {"init", "answer:no", "start"});

  EXPECT_EQ(run.transcript, Message("question", "yesno", expected::kConfirmStart));
  const std::string content = kPattern + "\r\n";
  std::string encoded, value;
  Base64Encode(content, &encoded);
  // The integrity value is taken over the plain content with its line end, not over the Base64
  // text that goes into the list file.
  ComputeIntegrityValue(content, kContentIntegrityName, &value);
  EXPECT_EQ(install.ReadFile("Config/FmRepDir.txt"), "C:\\site\r\nC:\\site\\sub\r\n");
  EXPECT_EQ(install.ReadFile("Config/FmRepScript.txt"), ".php\r\n.asp\r\n");
  EXPECT_EQ(install.ReadFile("Config/FmRepFileInfo.txt"), encoded);
  EXPECT_EQ(install.ReadFile("qodFileRepHelper.ini"),
            "[qodFileRepHelper]\r\nRepFileChkVal=" + value + "\r\n");
  EXPECT_EQ(run.edits[1000], "C:\\site\r\nC:\\site\\sub\r\n");
  EXPECT_EQ(run.edits[1002], ".php\r\n.asp\r\n");
  EXPECT_EQ(run.edits[1003], content);
  EXPECT_TRUE(MonitorPids().empty()) << "No to the confirmation starts nothing";
}

TEST(PanelStart, ReportsWhatStopsTheMonitorFromStarting) {
  const std::map<int, std::string> edits = {{1000, "C:\\site"}, {1002, ".php"}, {1003, kPattern}};
  {
    PanelInstall install;
    install.MakeSiteDirectory("site");
    // Without the program Start ends before the question, so no answer is scripted.
    fs::remove(install.programPath());
    DriverRun run = install.Drive(edits, {"init", "start"});
    EXPECT_EQ(run.transcript,
              Message("question", "ok",
                      expected::MonitorNotFound(install.driveApp() + "\\qodFileRepHelper")));
    EXPECT_TRUE(install.Exists("Config/FmRepFileInfo.txt")) << "the lists are saved first";
  }
  {
    PanelInstall install;
    install.MakeSiteDirectory("site");
    // The file is still there, so the question is asked; without the execute bit it cannot be
    // launched, which shows only after Yes.
    chmod(install.programPath().c_str(), 0644);
    DriverRun run = install.Drive(edits, {"init", "answer:yes", "start"});
    EXPECT_EQ(run.transcript,
              Message("question", "yesno", expected::kConfirmStart) +
                  Message("question", "ok",
                          expected::LaunchFailed(std::string("\"") + install.driveApp() +
                                                 "\\qodFileRepHelper\" /FileRep")));
  }
}

TEST(PanelStart, ReportsAListThatCouldNotBeSavedAndGoesOn) {
  PanelInstall install;
  install.MakeSiteDirectory("site");
  // A directory under the list's name cannot be written as a file, whatever the user's rights, so
  // just this save fails.
  fs::create_directories(install.appDir() + "/Config/FmRepScript.txt");
  DriverRun run = install.Drive({{1000, "C:\\site"}, {1002, ".php"}, {1003, kPattern}},
                                {"init", "answer:ok", "answer:no", "start"});
  EXPECT_EQ(run.transcript,
            Message("error", "ok",
                    expected::SaveFailed(install.driveApp() + "\\Config\\FmRepScript.txt")) +
                Message("question", "yesno", expected::kConfirmStart));
  EXPECT_EQ(install.ReadFile("Config/FmRepDir.txt"), "C:\\site\r\n");
  EXPECT_FALSE(install.ReadFile("Config/FmRepFileInfo.txt").empty());
}

// A FIFO in place of the settings file or a list is neither read nor written, and never waited
// on: the dialog loads, and Start says what it could not save and goes on.
TEST(PanelStart, ConfigurationFilesThatAreFifosAreReportedNotWaitedOn) {
  PanelInstall install;
  install.MakeSiteDirectory("site");
  fs::create_directories(install.appDir() + "/Config");
  // No process holds the other end, so a plain blocking open for reading or writing would not
  // return.
  ASSERT_EQ(mkfifo((install.appDir() + "/qodFileRepHelper.ini").c_str(), 0666), 0);
  ASSERT_EQ(mkfifo((install.appDir() + "/Config/FmRepScript.txt").c_str(), 0666), 0);
  // Two save errors come first, the script list and then the settings file, hence two ok answers
  // before the no.
  DriverRun run = install.Drive({{1000, "C:\\site"}, {1002, ".php"}, {1003, kPattern}},
                                {"init", "answer:ok", "answer:ok", "answer:no", "start"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.transcript,
            Message("error", "ok",
                    expected::SaveFailed(install.driveApp() + "\\Config\\FmRepScript.txt")) +
                Message("error", "ok",
                        expected::SaveFailed(install.driveApp() + "\\qodFileRepHelper.ini")) +
                Message("question", "yesno", expected::kConfirmStart));
  EXPECT_EQ(install.ReadFile("Config/FmRepDir.txt"), "C:\\site\r\n");
  // The FIFO must not have been replaced by a regular file either.
  EXPECT_TRUE(fs::is_fifo(install.appDir() + "/qodFileRepHelper.ini"));
}
