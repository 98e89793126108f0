/*
 * Runs real shell scripts through CleanCommandRunner and judges it by what they leave behind. The
 * fixture writes each script into a temporary directory; most scripts record their arguments,
 * counts or process IDs in files named after themselves, which the test reads back. The calls go
 * in one order: construct the runner, Notify for each event, then Finish, which either waits for
 * the queued runs or ends and drops them. Failures are looked for in the log file and the recorded
 * console.
 */
#include "monitor/services/clean_commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/monitor/cleaning/cleaning_state.h"
#include "tests/support/leftover_processes.h"
#include "tests/support/test_labels.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

// Real programs, real time: the keeper's limit is what ends a hanging one.
class CleanCommandTest : public ::testing::Test {
 protected:
  TempDir dir;
  RecordingConsole console;
  SilentLog log;
  MonitorServices services{plat::SystemClock(), console, log, 1000, nullptr};

  std::string Script(const std::string& name, const std::string& body) {
    const std::string path = dir.hostPath(name);
    dir.write(name, "#!/bin/sh\n" + body);
    chmod(path.c_str(), 0755);
    return path;
  }
  std::string RunLog() { return dir.read("__qodFileRepHelper.log"); }
};

QOD_LABELS(CleanCommandTest, "threads");
TEST_F(CleanCommandTest, ReceivesCommandItemsThenEventCountAndLinuxPathAsSeparateArguments) {
  // $0 is the script's own path, so its output lands beside it as record.sh.out. The brackets show
  // where each argument ends: "ops team" split in two would read [ops][team].
  const std::string script = Script("record.sh", "for a in \"$@\"; do printf '[%s]' \"$a\"; done >> \"$0.out\"\necho >> \"$0.out\"\n");
  dir.write("www/a b;$(x).php", "x");
  // Quoted command with a fixed argument of its own, as an administrator writes it.
  CleanCommandRunner runner(services, dir.drive() + "\\", "\"" + script + "\" --to \"ops team\"");
  const std::string file = dir.drive("www/a b;$(x).php");
  runner.Notify("cleaned", 3, u"\\\\?\\" + std::u16string(file.begin(), file.end()));
  runner.Finish(/*waitForAll=*/true);
  std::string expected = "[--to][ops team][cleaned][3][" + dir.host() + "/www/a b;$(x).php]\n";
  EXPECT_EQ(dir.read("record.sh.out"), expected);
  EXPECT_EQ(console.text, "");
}

TEST_F(CleanCommandTest, AtMostTenRunAtOnceAndEveryQueuedRunIsMade) {
  // Each run counts the runs alive beside it through marker files.
  const std::string script = Script("count.sh",
                                    "d=\"$0.d\"; mkdir -p \"$d\"; : > \"$d/$$\"\n"
                                    "ls \"$d\" | wc -l >> \"$0.out\"\nsleep 0.3\nrm \"$d/$$\"\n");
  CleanCommandRunner runner(services, dir.drive() + "\\", script);
  for (int i = 0; i < 25; ++i) runner.Notify("found", i, u"C:\\x.php");
  runner.Finish(/*waitForAll=*/true);
  std::istringstream seen(dir.read("count.sh.out"));
  int runs = 0, most = 0;
  // Each run writes one number, so counting numbers counts runs. A run makes its marker before it
  // counts, so it sees itself: runs made one at a time would all report 1.
  for (int alive; seen >> alive; ++runs) most = std::max(most, alive);
  EXPECT_EQ(runs, 25);
  EXPECT_LE(most, static_cast<int>(CleanCommandRunner::kMaxRunning));
  EXPECT_GE(most, 2) << "runs are not waited for one by one";
}

TEST_F(CleanCommandTest, HangingMissingAndFailingCommandsAreLoggedAndNeverHoldTheCaller) {
  // exec turns the shell into sleep, so ending that one process leaves no child behind.
  const std::string hanging = Script("hang.sh", "echo started > \"$0.out\"\nexec sleep 600\n");
  {
    CleanCommandRunner runner(services, dir.drive() + "\\", hanging, /*runLimitMs=*/300);
    const auto before = std::chrono::steady_clock::now();
    runner.Notify("cleaned", 1, u"C:\\a.php");
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
    runner.Finish(/*waitForAll=*/true);
  }
  EXPECT_EQ(dir.read("hang.sh.out"), "started\n");
  // The 300 ms limit is reported as 1 second, not as 0.
  EXPECT_NE(RunLog().find("运行超过 1 秒，已被结束"), std::string::npos) << RunLog();

  {
    CleanCommandRunner runner(services, dir.drive() + "\\", dir.hostPath("missing.sh") + " x");
    runner.Notify("cleaned", 1, u"C:\\a.php");
    runner.Finish(true);
  }
  EXPECT_NE(RunLog().find("missing.sh x”无法启动（No such file"), std::string::npos) << RunLog();

  const std::string failing = Script("fail.sh", "exit 7\n");
  {
    CleanCommandRunner runner(services, dir.drive() + "\\", failing);
    runner.Notify("cleaned", 1, u"C:\\a.php");
    runner.Finish(true);
  }
  EXPECT_NE(RunLog().find("失败（退出码 7），文件 C:\\a.php"), std::string::npos) << RunLog();
  EXPECT_NE(console.text.find("失败（退出码 7）"), std::string::npos);
}

TEST_F(CleanCommandTest, AStoppingMonitorEndsWhatRunsAndDropsWhatWaits) {
  const std::string slow = Script("slow.sh", "exec sleep 600\n");
  CleanCommandRunner runner(services, dir.drive() + "\\", slow);
  // With ten running, 12 - 10 = 2 are left waiting, the number the log must give as dropped.
  for (int i = 0; i < 12; ++i) runner.Notify("cleaned", 1, u"C:\\a.php");
  // Gives the first runs time to start, so that Finish has something to end.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto before = std::chrono::steady_clock::now();
  runner.Finish(/*waitForAll=*/false);
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
  EXPECT_NE(RunLog().find("2 次运行被放弃"), std::string::npos) << RunLog();
  EXPECT_NE(RunLog().find("监控程序退出，清除后命令"), std::string::npos) << RunLog();
}

// Two children left in the background: by a command that exits at once ("cleaned"), and by one
// still running when the Monitor stops ("found").
TEST_F(CleanCommandTest, WhatACommandStartsEndsWhenItEndsOrTheMonitorStops) {
  // $1 is the event, so each run lists its children's process IDs in a file of its own, such as
  // background.sh.cleaned. The closing exit 0 matters: for "cleaned" the test before it is false
  // and would otherwise become the exit status, which counts as a failure.
  const std::string script = Script("background.sh",
                                    "sleep 300 & echo $! >> \"$0.$1\"\nsleep 300 & echo $! >> \"$0.$1\"\n"
                                    "[ \"$1\" = found ] && exec sleep 300\nexit 0\n");
  {
    CleanCommandRunner runner(services, dir.drive() + "\\", script);
    runner.Notify("cleaned", 1, u"C:\\a.php");
    runner.Finish(/*waitForAll=*/true);
  }
  const std::vector<pid_t> exited = ListedPids(dir.read("background.sh.cleaned"));
  EXPECT_EQ(exited.size(), 2u);
  EXPECT_EQ(StillRunning(exited), std::vector<pid_t>{}) << "left by a command that exited";

  CleanCommandRunner runner(services, dir.drive() + "\\", script);
  runner.Notify("found", 1, u"C:\\a.php");
  // Waits up to 500 x 10 ms = 5 seconds for both IDs; stopping sooner could end the script before
  // it had started its children.
  for (int i = 0; i < 500 && ListedPids(dir.read("background.sh.found")).size() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  runner.Finish(/*waitForAll=*/false);
  const std::vector<pid_t> stopped = ListedPids(dir.read("background.sh.found"));
  EXPECT_EQ(stopped.size(), 2u);
  EXPECT_EQ(StillRunning(stopped), std::vector<pid_t>{}) << "left by a command ended at the stop";
  EXPECT_EQ(console.text.find("失败"), std::string::npos) << console.text;
}

TEST_F(CleanCommandTest, NoCommandStartsNothing) {
  // A command of blanks counts as none, and Notify and Finish must still be callable.
  CleanCommandRunner runner(services, dir.drive() + "\\", "  ");
  EXPECT_FALSE(runner.IsSet());
  runner.Notify("cleaned", 1, u"C:\\a.php");
  runner.Finish(true);
  EXPECT_EQ(console.text, "");
}

}  // namespace
