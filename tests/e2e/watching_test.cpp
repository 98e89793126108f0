// The Monitor watching real directories: what it refuses to watch, what each change becomes,
// and how it stops.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/e2e/monitor_install.h"

namespace fs = std::filesystem;

namespace {

// No file written by the tests below holds this text, so a queued file has nothing to be cleaned
// of and the trace shows only how its change was classified.
const std::vector<std::string> kPatterns = {"<script>alert('injected')</script>"};

// Compares bytes, so both arguments must be in the same encoding. That is why the expected
// system-log text goes through GbkToUtf8 first, while console and run-log text is compared as
// written.
bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// One refused configuration and the words it must produce. The console and event texts are
// separate fields because they can differ: NoScriptType ends its list of examples with .aspx on
// the console but with .exe in the system log.
struct Refusal {
  const char* name;
  std::vector<std::string> directories, scripts, patterns;
  std::string settings;
  std::string console;  // also the run-log line
  std::string event;    // first string of the system-log entry
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Refusal.
// Without it a failing row would be printed as raw bytes.
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class RefusalTest : public ::testing::TestWithParam<Refusal> {};

TEST_P(RefusalTest, IncompleteConfigurationIsRefused) {
  const Refusal& r = GetParam();
  MonitorInstall install;
  install.Configure(r.directories, r.scripts, r.patterns, r.settings);
  MonitorRun run = install.Run({{"/FileRep"}});
  EXPECT_EQ(run.exitCode, 3);
  // The message must stand on a line of its own, followed by four blank lines and then the closing
  // prompt: the first of the five CR LF pairs ends the message line.
  EXPECT_TRUE(Contains(run.console, "\r\n" + r.console + "\r\n\r\n\r\n\r\n\r\n请点当前窗口右上角"))
      << run.console;
  // Fatal, because back() on an empty vector is undefined. The last entry is the one checked,
  // since directories that fail to open can log entries before the refusal itself.
  ASSERT_FALSE(run.systemLog.empty());
  EXPECT_TRUE(Contains(run.systemLog.back(), GbkToUtf8("[event 60001] " + r.event + " |  | ")))
      << run.systemLog.back();
  EXPECT_TRUE(Contains(install.ReadFile("__qodFileRepHelper.log"), " - " + r.console + "\r\n"));
  EXPECT_TRUE(Contains(install.ReadFile("qodFileRepHelper.ini"), "Running=0"));
}

const char kW5[] =
    "监控失败！成功监控的目录数量为 0 个，填写的监控目录存在错误，或不能成功监控此目录，请重试！";
const char kW3[] =
    "未设置需要监控的行为动作，例如，新建文件行为、文件改名行为、文件写入行为等，程序退出！";

// Each row breaks one part of the configuration and keeps the others usable, so no other refusal
// can answer in its place. NoDirectoryWatchable names two directories that are never created, so
// its list is filled in and the count of 0 comes from trying them. The lambda turns the row name
// into the test name, so names must be unique and hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Rows, RefusalTest,
    ::testing::Values(
        Refusal{"NoDirectory", {}, {".php"}, kPatterns, "",
                "未设置需要监控的目录，例如“d:\\home”，程序退出！", "未设置需要监控的目录，程序退出！"},
        Refusal{"NoScriptType", {"C:\\www"}, {}, kPatterns, "",
                "未设置需要监控的文件类型，例如 .asp / .php / .aspx ...，程序退出！",
                "未设置需要监控的文件类型，例如 .asp / .php / .exe ...，程序退出！"},
        Refusal{"NoAction", {"C:\\www"}, {".php"}, kPatterns,
                "chkfileadd=0\r\nchkfilemodify=0\r\nchkfilerennamenew=0\r\n", kW3, kW3},
        Refusal{"NoPattern", {"C:\\www"}, {".php"}, {}, "",
                "未设置文件中需要清除的内容，程序退出！", "未设置文件中需要清除的内容，程序退出！"},
        Refusal{"NoDirectoryWatchable", {"C:\\missing1", "C:\\missing2"}, {".php"}, kPatterns, "",
                kW5, kW5}),
    [](const auto& info) { return info.param.name; });

// One Monitor run, every kind of change side by side: each is classified as expected, the run
// flag reads 1 while watching, and clearing it stops the Monitor.
TEST(Watching, ChangesAreClassifiedAndTheRunFlagStopsTheMonitor) {
  MonitorInstall install("www/app");  // the install itself lies inside a watched tree
  const std::string www = install.driveC() + "/www";
  fs::create_directories(www + "/cache");
  fs::create_directories(install.driveC() + "/__repfile_backup");
  // Made before the start, so that the later rename to c.php is the only change seen for it.
  WriteHostFile(www + "/x.tmp", "x");
  // The script type is given as .PHP while the files are a.php and B.PhP, so matching has to
  // ignore case. C:\nothere is left uncreated: one bad directory must not stop the other two from
  // being watched.
  install.Configure({"C:\\www", "C:\\nothere", "C:\\__repfile_backup"}, {".PHP", ".asp"}, kPatterns,
                    "chkfileremove=1\r\n");
  install.WriteFile("Config/FMRepExDir.txt", "C:\\www\\cache\r\n");
  install.Start({{"/FileRep"}});

  // The backup tree is last in the configured list, so once its line is out, the lines for the two
  // directories before it can be checked in one snapshot.
  ASSERT_TRUE(install.WaitForConsole("开始监控目录 C:\\__repfile_backup ...")) << install.Console();
  ASSERT_TRUE(install.WaitForConsole("文件监控已运行 0 秒，共计扫描 0 个文件"));
  std::string console = install.Console();
  EXPECT_TRUE(Contains(console, "\r\n开始监控目录 C:\\www ..."));
  EXPECT_TRUE(Contains(console, "\r\n尝试监控目录“C:\\nothere”失败，有可能此目录不存在，或无法监控，请核对！"));
  EXPECT_TRUE(Contains(install.ReadFile("qodFileRepHelper.ini"), "Running=1"));

  WriteHostFile(www + "/a.php", "<?php ?>");                      // created
  WriteHostFile(www + "/B.PhP", "<?php ?>");                      // extension case
  fs::rename(www + "/x.tmp", www + "/c.php");             // renamed in
  WriteHostFile(www + "/d1/d2/d3/deep.php", "<?php ?>");          // three levels down
  fs::create_directories(www + "/later");
  WriteHostFile(www + "/later/fresh.asp", "<% %>");               // written into a directory just made
  WriteHostFile(www + "/a.php.bak", "x");                         // not a script
  WriteHostFile(www + "/README", "x");                            // no dot
  WriteHostFile(www + "/cache/page.php", "x");                    // user exclusion
  WriteHostFile(www + "/app/tool.php", "x");                      // executable directory
  WriteHostFile(install.driveC() + "/__repfile_backup/2026-01-01/x.php", "x");  // backup tree
  WriteHostFile(www + "/gone.php", "x");
  fs::remove(www + "/gone.php");                          // removed: never queued
  WriteHostFile(www + "/marker.php", "x");
  WriteHostFile(install.driveC() + "/__repfile_backup/marker.php", "x");

  // Each watched tree reports in its own order: a marker in each says both are through.
  ASSERT_TRUE(install.WaitForTrace("2\t新建\tmarker.php")) << install.Trace();
  ASSERT_TRUE(install.WaitForTrace("1\t新建\tmarker.php")) << install.Trace();
  const std::string trace = install.Trace();
  // A trace line is a verdict, an action and a path relative to the watched directory, separated
  // by tabs; 2 means queued and 1 ignored. The newline added to the search text closes the path,
  // so a line for a.php.bak cannot pass for a.php. Creating a.php with content must give both a
  // creation and a modification.
  for (const char* queued : {"2\t新建\ta.php", "2\t新建\tB.PhP", "2\t更名（新文件名）\tc.php",
                             "2\t新建\td1\\d2\\d3\\deep.php", "2\t新建\tlater\\fresh.asp",
                             "2\t修改\ta.php"}) {
    EXPECT_TRUE(Contains(trace, std::string(queued) + "\n")) << queued << "\n" << trace;
  }
  for (const char* ignored : {"1\t新建\ta.php.bak", "1\t新建\tREADME", "1\t新建\tcache\\page.php",
                              "1\t新建\tapp\\tool.php", "1\t新建\t2026-01-01\\x.php",
                              "1\t删除\tgone.php"}) {
    EXPECT_TRUE(Contains(trace, std::string(ignored) + "\n")) << ignored << "\n" << trace;
  }

  // Taken before the flag is cleared, so the measured time covers the whole stop. The pass and the
  // grace add up to 9 s, which leaves 11 s of slack under the limit of 20 for a slow machine.
  auto cleared = std::chrono::steady_clock::now();
  install.SetRunFlag("0");
  MonitorRun run = install.Wait();
  double stopSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - cleared).count();
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_LT(stopSeconds, 20) << "a stop takes one pass of 6 s and a grace of 3 s";
  EXPECT_TRUE(Contains(run.console, "\r\n\r\n\r\n收到退出命令，监控程序开始退出……"));
  EXPECT_TRUE(Contains(install.ReadFile("qodFileRepHelper.ini"), "Running=0"));
  const std::string runLog = install.ReadFile("__qodFileRepHelper.log");
  // The run log numbers each list from 0, so .asp, the second script type, appears as 1.
  EXPECT_TRUE(Contains(runLog, " - 当前填写的监控目录 0 - C:\\www\r\n"));
  EXPECT_TRUE(Contains(runLog, " - 当前填写的监控脚本 1 - .asp\r\n"));
  EXPECT_TRUE(Contains(runLog, " - 开始监控目录 C:\\www ...\r\n"));
  EXPECT_TRUE(Contains(runLog, " - 收到退出命令，监控程序开始退出……\r\n"));
  ASSERT_FALSE(run.systemLog.empty());
  EXPECT_TRUE(Contains(run.systemLog[0],
                       "Unable to open directory C:\\nothere. GetLastError() = "));
}

// "*" takes every name with a dot, and only the first 50 configured directories are watched.
TEST(Watching, EveryExtensionAndFiftyDirectoriesAtMost) {
  MonitorInstall install;
  std::vector<std::string> directories;
  for (int i = 0; i < 60; ++i) {
    std::string name = std::string("d") + std::to_string(i);
    fs::create_directories(install.driveC() + "/" + name);
    directories.push_back("C:\\" + name);
  }
  install.Configure(directories, {"*"}, kPatterns);
  install.Start({{"/FileRep"}});
  ASSERT_TRUE(install.WaitForConsole("文件监控已运行")) << install.Console();
  // Of d0 to d59 the first 50 end at d49. The name C:\d50 must not appear on the console at all,
  // neither as started nor as failed.
  EXPECT_TRUE(Contains(install.Console(), "开始监控目录 C:\\d49 ..."));
  EXPECT_FALSE(Contains(install.Console(), "C:\\d50"));

  WriteHostFile(install.driveC() + "/d0/notes.txt", "x");
  WriteHostFile(install.driveC() + "/d0/noext", "x");
  // This name has a dot, so "*" alone would take it; it must still be ignored because of its
  // ending.
  WriteHostFile(install.driveC() + "/d0/a.php_[[This_File_ReName_By_qodFileMon]]", "x");
  WriteHostFile(install.driveC() + "/d0/marker.z", "x");
  // The marker is written last in the same directory, so when it shows up the three earlier files
  // have been traced too.
  ASSERT_TRUE(install.WaitForTrace("2\t新建\tmarker.z")) << install.Trace();
  const std::string trace = install.Trace();
  EXPECT_TRUE(Contains(trace, "2\t新建\tnotes.txt\n"));
  EXPECT_TRUE(Contains(trace, "1\t新建\tnoext\n"));
  EXPECT_TRUE(Contains(trace, "1\t新建\ta.php_[[This_File_ReName_By_qodFileMon]]\n"));

  EXPECT_EQ(install.Stop().exitCode, 1);
}

}  // namespace
