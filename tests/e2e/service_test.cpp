// The Monitor as a service manager runs it: a stop signal in the middle of a burst ends the
// watching in order, and one install is watched by one Monitor only.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/monitor_install.h"
#include "tests/support/journal_socket.h"

namespace fs = std::filesystem;

namespace {

// These tests start the real program in a throwaway install and judge it from outside, by exit
// code, console, logs, run flag and the files left on disk. Each one configures the install,
// starts the watching and waits for a sign that it is under way before acting, since a page or
// signal sent earlier would test something else. The page builders give the infected and the clean
// form of the same numbered page, so a byte comparison tells which state a file is in. What the
// logs and journal say is checked after the process has ended, when nothing more can be added.
const std::string kInjection = "<script src=\"http://spam.example/x.js\"></script>";

// A page big enough that its rewrite takes a moment, with the injection in the middle.
std::string Page(int n) {
  // The filler letter repeats every 26 pages, so pages 0 and 26 are both filled with 'a'; the
  // number in the header keeps them distinct.
  const std::string body(64 * 1024, static_cast<char>('a' + n % 26));
  return "<?php /* " + std::to_string(n) + " */ ?>" + body + kInjection + body;
}
// Must stay the same as Page apart from the injection, because the burst test compares whole
// contents.
std::string Cleaned(int n) {
  const std::string body(64 * 1024, static_cast<char>('a' + n % 26));
  return "<?php /* " + std::to_string(n) + " */ ?>" + body + body;
}

// The parameter is the number of the signal to send.
class StopSignalTest : public ::testing::TestWithParam<int> {};

TEST_P(StopSignalTest, DuringABurstEndsInOrderWithEveryCleaningLoggedAndBackedUp) {
  MonitorInstall install;
  const std::string www = install.driveC() + "/www";
  fs::create_directories(www);
  install.Configure({"C:\\www"}, {".php"}, {kInjection});
  install.Start({{"/FileRep"}});
  ASSERT_TRUE(install.WaitForConsole("文件监控已运行")) << install.Console();

  constexpr int kFiles = 1000;
  for (int i = 0; i < kFiles; ++i) WriteHostFile(www + "/p" + std::to_string(i) + ".php", Page(i));
  // Signalled once the cleaning is under way, with most of the burst still queued: the Monitor
  // is stopped at its first cleaning, however fast it cleans, and the signal waits for it.
  ASSERT_TRUE(install.WaitForConsole("替换 1 处", 60)) << install.Console();
  ASSERT_TRUE(install.Pause());
  const auto signalled = std::chrono::steady_clock::now();
  install.Kill(GetParam());
  install.Kill(SIGCONT);
  const MonitorRun run = install.Wait(60);
  std::printf("ended %.1f s after the signal\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count());
  EXPECT_EQ(run.exitCode, 1) << run.errors;
  EXPECT_NE(run.console.find("收到退出命令"), std::string::npos);
  EXPECT_EQ(run.console.find("请点当前窗口右上角"), std::string::npos) << "no closing prompt";
  EXPECT_NE(install.ReadFile("qodFileRepHelper.ini").find("Running=0"), std::string::npos);

  const std::string log = ReplacementLog(install);
  int cleaned = 0;
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "p" + std::to_string(i) + ".php";
    const std::string now = ReadHostFile(www + "/" + name);
    if (now == Page(i)) continue;  // never taken: untouched
    ASSERT_EQ(now, Cleaned(i)) << name << " is neither its original nor cleaned";
    ++cleaned;
    EXPECT_NE(log.find("C:\\www\\" + name), std::string::npos) << name << " has no log line";
    EXPECT_EQ(ReadHostFile(install.driveC() + "/__repfile_backup/" + Today() + "/www/" + name),
              Page(i))
        << name << " has no whole backup";
  }
  EXPECT_GT(cleaned, 0);
  EXPECT_LT(cleaned, kFiles) << "the burst should still have been running";
}

// SIGHUP is no stop: it reloads (reload_test.cpp).
INSTANTIATE_TEST_SUITE_P(Signals, StopSignalTest, ::testing::Values(SIGTERM, SIGINT, SIGQUIT),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(sigabbrev_np(info.param));
                         });

// The first Monitor of an install, started beside the install's own run, its console
// discarded.
pid_t StartWatchingQuietly(const MonitorInstall& install) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // Held in non-const strings because argv and envp take char*; they must live until the spawn
  // call returns.
  std::string program = install.programPath(), verb = "/FileRep";
  std::string locale = "LC_ALL=zh_CN.GBK", syslog = "QODFILEREP_SYSLOG_SOCKET=" + install.root() + "/none";
  char* argv[] = {program.data(), verb.data(), nullptr};
  // This is the child's whole environment; nothing is inherited from the test process.
  char* envp[] = {locale.data(), syslog.data(), nullptr};
  pid_t pid = -1;
  posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Polls every 20 ms for about 20 seconds at most. The condition is evaluated once more for the
// result, so it must be repeatable without side effects.
bool Eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 1000 && !done(); ++i) usleep(20000);
  return done();
}

TEST(SingleInstance, ASecondMonitorOfTheSameInstallRefusesAndAStaleLockNeverBlocks) {
  MonitorInstall install;
  fs::create_directories(install.driveC() + "/www");
  install.Configure({"C:\\www"}, {".php"}, {kInjection});
  // A lock file left by a Monitor that died: its process is gone, so is its lock.
  install.WriteFile("qodFileRepHelper.lock", "999999\n");
  const pid_t first = StartWatchingQuietly(install);
  ASSERT_GT(first, 0);
  ASSERT_TRUE(Eventually([&] {
    return install.ReadFile("qodFileRepHelper.ini").find("Running=1") != std::string::npos;
  }));

  const MonitorRun second = install.Run({{"/FileRep"}});
  EXPECT_EQ(second.exitCode, 3);
  const std::string refusal =
      "另一个监控程序（进程号 " + std::to_string(first) + "）已在监控此安装目录，本程序退出！";
  EXPECT_NE(second.console.find(refusal), std::string::npos) << second.console;
  EXPECT_NE(install.ReadFile("__qodFileRepHelper.log").find(refusal), std::string::npos);
  ASSERT_FALSE(second.systemLog.empty());
  EXPECT_NE(second.systemLog.back().find(GbkToUtf8(refusal)), std::string::npos);
  EXPECT_EQ(second.console.find("开始监控目录"), std::string::npos) << "it never watched";
  EXPECT_NE(install.ReadFile("qodFileRepHelper.ini").find("Running=1"), std::string::npos)
      << "the refused Monitor leaves the watching one's flag alone";

  kill(first, SIGTERM);
  int status = 0;
  waitpid(first, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
}

// The lock file is only ever a regular file of one name: a hard link or a symbolic link put in
// its place is refused, and the file behind it keeps every byte.
TEST(SingleInstance, ALockFileThatLeadsToAnotherFileIsRefusedAndThatFileKept) {
  for (const bool hardLink : {true, false}) {
    SCOPED_TRACE(hardLink ? "hard link" : "symbolic link");
    MonitorInstall install;
    fs::create_directories(install.driveC() + "/www");
    install.Configure({"C:\\www"}, {".php"}, {kInjection});
    const std::string precious = install.root() + "/precious.txt";
    WriteHostFile(precious, "must survive\n");
    const std::string lock = install.appDir() + "/qodFileRepHelper.lock";
    if (hardLink) {
      fs::create_hard_link(precious, lock);
    } else {
      fs::create_symlink(precious, lock);
    }
    const MonitorRun run = install.Run({{"/FileRep"}});
    EXPECT_EQ(ReadHostFile(precious), "must survive\n");
    EXPECT_NE(run.console.find("锁文件 C:\\app\\qodFileRepHelper.lock 不是普通文件"),
              std::string::npos)
        << run.console;
    EXPECT_EQ(run.console.find("开始监控目录"), std::string::npos) << "it never watched";
  }
}

// A lock another program holds, on a file no Monitor wrote its id into, names no process.
TEST(SingleInstance, ALockHeldByAnotherProgramNamesNoProcessId) {
  MonitorInstall install;
  fs::create_directories(install.driveC() + "/www");
  install.Configure({"C:\\www"}, {".php"}, {kInjection});
  const int fd = open((install.appDir() + "/qodFileRepHelper.lock").c_str(),
                      O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &lock), 0);
  const MonitorRun run = install.Run({{"/FileRep"}});
  close(fd);
  EXPECT_EQ(run.console.find("进程号"), std::string::npos) << run.console;
  EXPECT_NE(run.console.find("另一个程序已锁定锁文件 C:\\app\\qodFileRepHelper.lock"),
            std::string::npos)
      << run.console;
  EXPECT_EQ(run.console.find("开始监控目录"), std::string::npos) << "it never watched";
}

}  // namespace

namespace {

// What `journalctl -t qodFileRepHelper -o json` gives a log pipeline: each cleaning with its
// paths, count, sizes and backup, and the start and stop of the watching.
TEST(Journal, EachCleaningIsARecordWithItsFields) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
  MonitorInstall install;
  const std::string journalDirectory = install.root() + "/journal";
  fs::create_directories(journalDirectory);
  // Bound before the Monitor starts, so that the record of the start is received too.
  JournalSocket journal(journalDirectory);
  ASSERT_TRUE(journal.bound());
  const std::string www = install.driveC() + "/www";
  fs::create_directories(www);
  install.Configure({"C:\\www"}, {".php"}, {kInjection});
  MonitorInstall::Options options{{"/FileRep"}};
  options.journalDirectory = journalDirectory;
  install.Start(options);
  ASSERT_TRUE(install.WaitForConsole("文件监控已运行")) << install.Console();

  const std::string page = "<?php echo 1; ?>" + kInjection + kInjection;
  // The space in the name shows that paths reach the journal fields whole.
  WriteHostFile(www + "/a b.php", page);
  ASSERT_TRUE(install.WaitForConsole("替换 2 处", 60)) << install.Console();
  install.Kill(SIGTERM);
  // Waiting for the exit before taking the records lets the one for the stop arrive.
  EXPECT_EQ(install.Wait(60).exitCode, 1);

  std::map<std::string, JournalSocket::Fields> byEvent;
  for (JournalSocket::Fields& record : journal.Take()) {
    EXPECT_EQ(record["SYSLOG_IDENTIFIER"], "qodFileRepHelper");
    // A later record of the same event replaces the earlier one, so a count of 1 below means the
    // event occurred, not how often.
    byEvent[record["QOD_EVENT"]] = record;
  }
  ASSERT_EQ(byEvent.count("cleaned"), 1u);
  JournalSocket::Fields cleaned = byEvent["cleaned"];
  // Syslog priority 5 is "notice".
  EXPECT_EQ(cleaned["PRIORITY"], "5");
  EXPECT_EQ(cleaned["QOD_FILE"], www + "/a b.php");
  EXPECT_EQ(cleaned["QOD_DRIVE_PATH"], "C:\\www\\a b.php");
  EXPECT_EQ(cleaned["QOD_COUNT"], "2");
  EXPECT_EQ(cleaned["QOD_SIZE_BEFORE"], std::to_string(page.size()));
  // The page is 16 bytes of PHP and two injections of 48 bytes, so the sizes are 112 before and 16
  // after.
  EXPECT_EQ(cleaned["QOD_SIZE_AFTER"], std::to_string(page.size() - 2 * kInjection.size()));
  EXPECT_EQ(cleaned["QOD_BACKUP"],
            install.driveC() + "/__repfile_backup/" + Today() + "/www/a b.php");
  EXPECT_EQ(cleaned["QOD_INSTALL"], install.appDir() + "/");
  EXPECT_NE(cleaned["MESSAGE"].find(GbkToUtf8("已清除 2 处内容")), std::string::npos);
  EXPECT_EQ(byEvent.count("started"), 1u);
  EXPECT_EQ(byEvent.count("stopped"), 1u);
  EXPECT_EQ(install.Console().find("[cleaned]"), std::string::npos);
}

}  // namespace
