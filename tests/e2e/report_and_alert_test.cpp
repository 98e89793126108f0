// The real Monitor in report-only mode, and what it tells an administrator beyond its own logs:
// the command run after each cleaning, and the warning for a file that keeps coming back.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/monitor_install.h"
#include "tests/support/journal_socket.h"
#include "tests/support/leftover_processes.h"

namespace fs = std::filesystem;

namespace {

// The only content these tests configure for removal, so the number of copies a test puts into a
// page is the count the Monitor has to report for it.
const std::string kInjection = "<script src=\"http://spam.example/x.js\"></script>";

// Counts over the whole console so far, not since the last call, so a caller waiting for a further
// message passes the running total. The clock is read before each look: once the time is up the
// result is false, without a last look.
bool WaitForCount(const MonitorInstall& install, const std::string& piece, size_t count,
                  double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (Count(install.Console(), piece) >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// The Monitor's journal records by event, when this test may give it a journal of its own.
struct TestJournal {
  // Has to be built before Start, because the journal directory reaches the Monitor through the
  // options. It is set only once the socket is bound.
  explicit TestJournal(MonitorInstall& install, MonitorInstall::Options* options)
      : directory(install.root() + "/journal") {
    // Without root the socket stays null and active() is false, so the tests leave out their
    // journal checks and still judge the console, logs and files.
    if (geteuid() != 0) return;
    fs::create_directories(directory);
    socket = std::make_unique<JournalSocket>(directory);
    if (socket->bound()) options->journalDirectory = directory;
  }
  bool active() const { return socket && socket->bound(); }
  // A multimap, because one event can come several times in a run, as the three cleaned records of
  // one file do. Without a journal the result is empty, so callers ask active() first.
  std::multimap<std::string, JournalSocket::Fields> Take() {
    std::multimap<std::string, JournalSocket::Fields> byEvent;
    if (active()) {
      for (JournalSocket::Fields& record : socket->Take()) byEvent.emplace(record["QOD_EVENT"], record);
    }
    return byEvent;
  }
  std::string directory;
  std::unique_ptr<JournalSocket> socket;
};

TEST(ReportOnly, AWatchedInfectedFileIsReportedAndLeftByteForByteWithoutBackup) {
  MonitorInstall install;
  const std::string www = install.driveC() + "/www";
  fs::create_directories(www);
  install.Configure({"C:\\www"}, {".php"}, {kInjection}, "ReportOnly=1\r\n");
  MonitorInstall::Options options{{"/FileRep"}};
  TestJournal journal(install, &options);
  install.Start(options);
  ASSERT_TRUE(install.WaitForConsole("文件监控已运行")) << install.Console();
  EXPECT_NE(install.Console().find("仅报告模式（ReportOnly=1）"), std::string::npos);

  // Two copies in one file, so that the count of places found (2) cannot be mistaken for the count
  // of files (1).
  const std::string page = "<?php echo 1; ?>" + kInjection + "<p>x</p>" + kInjection;
  WriteHostFile(www + "/a.php", page);
  // The full-width brackets matter: the start-up line has the same words followed by 模式, so it
  // cannot satisfy this wait.
  ASSERT_TRUE(install.WaitForConsole("（仅报告）", 60)) << install.Console();
  install.Kill(SIGTERM);
  EXPECT_EQ(install.Wait(60).exitCode, 1);

  // Compared only after the Monitor has ended, so no late write of its own can follow the check.
  EXPECT_EQ(ReadHostFile(www + "/a.php"), page);
  EXPECT_FALSE(fs::exists(install.driveC() + "/__repfile_backup"));
  EXPECT_NE(install.Console().find("a.php ... ！，发现 2 处（仅报告）"), std::string::npos)
      << install.Console();
  EXPECT_EQ(Count(install.Console(), "√，替换"), 0u);
  // The log names the file by its Windows path, while the journal record below carries the host
  // path.
  EXPECT_NE(ReplacementLog(install).find("\t仅报告\t2\tC:\\www\\a.php\r\n"), std::string::npos)
      << ReplacementLog(install);
  if (journal.active()) {
    auto records = journal.Take();
    // One record for the file, with both places in its count, not one record for each place.
    ASSERT_EQ(records.count("found"), 1u);
    JournalSocket::Fields found = records.find("found")->second;
    EXPECT_EQ(found["PRIORITY"], "4");
    EXPECT_EQ(found["QOD_COUNT"], "2");
    EXPECT_EQ(found["QOD_FILE"], www + "/a.php");
    EXPECT_EQ(found.count("QOD_BACKUP"), 0u);
    EXPECT_EQ(records.count("cleaned"), 0u);
  }
}

// Three infections of one file within the hour: three cleanings, each handed to the command
// with its arguments, and one warning.
TEST(CleanAlerts, TheThirdCleaningWithinTheHourWarnsOnceAndTheCommandHearsOfEach) {
  MonitorInstall install;
  const std::string www = install.driveC() + "/www";
  fs::create_directories(www);
  const std::string script = install.root() + "/on clean.sh";
  // Each argument is written in its own brackets and each call ends with a newline, so an argument
  // wrongly split or joined shows in calls.txt, and the newlines count the calls.
  WriteHostFile(script, "#!/bin/sh\nprintf '[%s]' \"$@\" >> \"$(dirname \"$0\")/calls.txt\"\n"
                        "echo >> \"$(dirname \"$0\")/calls.txt\"\n");
  chmod(script.c_str(), 0755);
  // The script path and the last argument each hold a space, so both depend on the quotes being
  // honoured when the command line is split.
  install.Configure({"C:\\www"}, {".php"}, {kInjection}, "OnCleanCommand=\"" + script + "\" --via \"on call\"\r\n");
  MonitorInstall::Options options{{"/FileRep"}};
  TestJournal journal(install, &options);
  install.Start(options);
  ASSERT_TRUE(install.WaitForConsole("文件监控已运行")) << install.Console();

  // Each round waits for its own cleaning before the file is infected again. Written back to back,
  // the three infections could be cleaned as one and the third cleaning would never come.
  for (size_t round = 1; round <= 3; ++round) {
    WriteHostFile(www + "/a.php", "<?php echo " + std::to_string(round) + "; ?>" + kInjection);
    ASSERT_TRUE(WaitForCount(install, "替换 1 处", round, 60)) << install.Console();
  }
  const std::string warning = "警告：文件 C:\\www\\a.php 一小时内第 3 次被清除，请检查其来源！";
  ASSERT_TRUE(install.WaitForConsole(warning, 10)) << install.Console();
  // The command runs beside the cleaning: give the last one a moment to write.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (Count(ReadHostFile(install.root() + "/calls.txt"), "\n") < 3 &&
         std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  install.Kill(SIGTERM);
  EXPECT_EQ(install.Wait(60).exitCode, 1);

  // Searched without the number, so a warning given too early, at the first or second cleaning,
  // would be counted as well.
  EXPECT_EQ(Count(install.Console(), "一小时内第"), 1u);
  // The configured arguments come first, then what the Monitor adds: the event, the number of
  // places replaced and the host path.
  const std::string call = "[--via][on call][cleaned][1][" + www + "/a.php]\n";
  EXPECT_EQ(ReadHostFile(install.root() + "/calls.txt"), call + call + call) << install.Console();
  if (journal.active()) {
    auto records = journal.Take();
    ASSERT_EQ(records.count("reinfected"), 1u);
    JournalSocket::Fields reinfected = records.find("reinfected")->second;
    EXPECT_EQ(reinfected["PRIORITY"], "4");
    EXPECT_EQ(reinfected["QOD_EVENT_ID"], "60005");
    EXPECT_EQ(reinfected["QOD_FILE"], www + "/a.php");
    EXPECT_NE(reinfected["MESSAGE"].find(GbkToUtf8("一小时内第 3 次被清除")), std::string::npos);
    EXPECT_EQ(records.count("cleaned"), 3u);
  }
}

// exec would run the name before a NUL: a command line holding one is refused at the start, and
// the Monitor does not watch with it.
TEST(CleanAlerts, ACommandWithANulByteKeepsTheMonitorFromStarting) {
  MonitorInstall install;
  const std::string www = install.driveC() + "/www";
  fs::create_directories(www);
  const std::string script = install.root() + "/notify";
  // The name before the NUL is a real, executable script, so running the shortened name would
  // leave a calls.txt behind.
  WriteHostFile(script, "#!/bin/sh\necho ran >> \"$(dirname \"$0\")/calls.txt\"\n");
  chmod(script.c_str(), 0755);
  install.Configure({"C:\\www"}, {".php"}, {kInjection},
                    "OnCleanCommand=" + script + std::string("\0x", 2) + "\r\n");
  install.Start({{"/FileRep"}});
  // No signal is sent: the Monitor has to end by itself, with exit code 3.
  const MonitorRun run = install.Wait(30);
  EXPECT_EQ(run.exitCode, 3) << run.console;
  const std::string says = "OnCleanCommand";
  EXPECT_NE(run.console.find(says), std::string::npos) << run.console;
  EXPECT_NE(install.ReadFile("__qodFileRepHelper.log").find(says), std::string::npos);
  EXPECT_EQ(run.console.find("开始监控目录"), std::string::npos) << run.console;
  EXPECT_FALSE(fs::exists(install.root() + "/calls.txt"));
}

// A command that leaves two children in the background: for a.php it then exits, for hold.php it
// goes on until the Monitor stops. Nothing of either outlives it.
TEST(CleanAlerts, WhatACommandLeavesRunningEndsWithItAndWithTheMonitor) {
  MonitorInstall install;
  const std::string www = install.driveC() + "/www", pids = install.root() + "/pids-";
  fs::create_directories(www);
  const std::string script = install.root() + "/background.sh";
  // With no configured arguments the path is the third one, after the event and the count. The
  // exec keeps the shell's process number, so the one written by $$ stays valid: two numbers for
  // a.php, three for hold.php.
  WriteHostFile(script, "#!/bin/sh\nout=\"" + pids + "$(basename \"$3\")\"\n"
                        "sleep 300 & echo $! >> \"$out\"\nsleep 300 & echo $! >> \"$out\"\n"
                        "case \"$3\" in *hold.php) echo $$ >> \"$out\"; exec sleep 300;; esac\n");
  chmod(script.c_str(), 0755);
  install.Configure({"C:\\www"}, {".php"}, {kInjection}, "OnCleanCommand=" + script + "\r\n");
  install.Start({{"/FileRep"}});
  ASSERT_TRUE(install.WaitForConsole("文件监控已运行")) << install.Console();

  WriteHostFile(www + "/a.php", "<?php ?>" + kInjection);
  WriteHostFile(www + "/hold.php", "<?php ?>" + kInjection);
  ASSERT_TRUE(WaitForCount(install, "替换 1 处", 2, 60)) << install.Console();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The cleaning message can come before the command has written its numbers, so the lists are
  // awaited until complete.
  while ((ListedPids(ReadHostFile(pids + "a.php")).size() < 2 ||
          ListedPids(ReadHostFile(pids + "hold.php")).size() < 3) &&
         std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const std::vector<pid_t> exited = ListedPids(ReadHostFile(pids + "a.php"));
  const std::vector<pid_t> held = ListedPids(ReadHostFile(pids + "hold.php"));
  ASSERT_EQ(exited.size(), 2u);
  ASSERT_EQ(held.size(), 3u);
  // The children sleep 300 seconds, longer than the waits from here back to the infection, so they
  // cannot have ended by themselves.
  EXPECT_EQ(StillRunning(exited), std::vector<pid_t>{}) << "left by a command that exited";
  // They must be alive before the stop, or finding them gone afterwards would prove nothing.
  for (pid_t pid : held) EXPECT_TRUE(ProcessRuns(pid)) << pid;

  install.Kill(SIGTERM);
  EXPECT_EQ(install.Wait(60).exitCode, 1);
  EXPECT_EQ(StillRunning(held), std::vector<pid_t>{}) << "left by the command running at the stop";
}

}  // namespace
