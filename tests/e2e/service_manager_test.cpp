// The Monitor run by a service manager (systemd): what it tells the manager, and a console its
// log keeps line by line; and the exit code each early stop ends with, wherever it runs.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/monitor_install.h"
#include "tests/support/notify_socket.h"

namespace fs = std::filesystem;

namespace {

const std::string kInjection = "<script src=\"http://spam.example/x.js\"></script>";

bool Contains(const std::string& text, const std::string& piece) {
  return text.find(piece) != std::string::npos;
}

// What a service manager's log keeps well: whole lines ending in LF, none empty, no CR; no
// banner, no countdown, no closing prompt.
void ExpectWholeLines(const std::string& console) {
  EXPECT_FALSE(Contains(console, "\r")) << console;
  EXPECT_FALSE(Contains(console, "\n\n")) << console;
  if (!console.empty()) {
    EXPECT_EQ(console.front() == '\n', false) << console;
    EXPECT_EQ(console.back(), '\n') << console;
  }
  EXPECT_FALSE(Contains(console, "┏")) << "no banner";
  EXPECT_FALSE(Contains(console, "秒自动关闭")) << "no countdown";
  EXPECT_FALSE(Contains(console, "请点当前窗口右上角")) << "no closing prompt";
}

MonitorInstall::Options UnderManager(const NotifySocket& manager,
                                     std::vector<std::string> args = {"/FileRep"}) {
  MonitorInstall::Options options{std::move(args)};
  options.environment = {manager.Environment()};
  return options;
}

std::string Status(const std::string& gbk) { return "STATUS=" + GbkToUtf8(gbk); }

// Two Monitors side by side, one ended by the manager's SIGTERM and one by Running=0.
TEST(ServiceManager, HearsOfEachStepOfTheWatchingWhoseConsoleIsWholeLines) {
  MonitorInstall byStop, byFlag;
  NotifySocket stopManager(byStop.root() + "/notify"), flagManager(byFlag.root() + "/notify");
  ASSERT_TRUE(stopManager.bound() && flagManager.bound());
  for (MonitorInstall* install : {&byStop, &byFlag}) {
    fs::create_directories(install->driveC() + "/www");
    fs::create_directories(install->driveC() + "/other");
    install->Configure({"C:\\www", "C:\\other"}, {".php"}, {kInjection});
  }
  byStop.Start(UnderManager(stopManager));
  byFlag.Start(UnderManager(flagManager));

  const std::string ready = "READY=1\n" + Status("文件监控已开始，监控 2 个目录");
  for (auto [install, manager] : {std::pair{&byStop, &stopManager}, {&byFlag, &flagManager}}) {
    ASSERT_EQ(manager->WaitFor("READY=1"), ready) << install->Console();
    EXPECT_EQ(manager->received().front(), ready) << "nothing comes before it";
    // Sent once every directory is watched and the run flag is up.
    const std::string console = install->Console();
    EXPECT_TRUE(Contains(console, "开始监控目录 C:\\www ...\n")) << console;
    EXPECT_TRUE(Contains(console, "开始监控目录 C:\\other ...\n")) << console;
    EXPECT_TRUE(Contains(install->ReadFile("qodFileRepHelper.ini"), "Running=1"));
  }
  byFlag.SetRunFlag("0");

  WriteHostFile(byStop.driveC() + "/www/a.php", "<?php ?>" + kInjection);
  const std::string counted = stopManager.WaitFor(GbkToUtf8("替换处理 1 个"), 30);
  ASSERT_FALSE(counted.empty()) << byStop.Console();
  EXPECT_EQ(counted.rfind("WATCHDOG=1\n" + Status("监控 2 个目录，已运行 "), 0), 0u) << counted;
  EXPECT_TRUE(Contains(counted, GbkToUtf8("个文件，查找 1 个，替换处理 1 个"))) << counted;

  const MonitorRun stopped = byStop.Stop(60);
  EXPECT_EQ(stopped.exitCode, 0) << "the manager's stop is a success\n" << stopped.errors;
  const MonitorRun flagged = byFlag.Wait(60);
  EXPECT_EQ(flagged.exitCode, 1) << "Running=0 ends a watch run as before\n" << flagged.errors;

  const std::string stopping = "STOPPING=1\n" + Status("收到退出命令，监控程序开始退出……");
  for (auto [run, manager] : {std::pair{&stopped, &stopManager}, {&flagged, &flagManager}}) {
    const std::vector<std::string>& messages = manager->Drain();
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages.back(), stopping);
    // Between the two, a pass's status and the watchdog's ping, and nothing else.
    for (size_t i = 1; i + 1 < messages.size(); ++i) {
      EXPECT_EQ(messages[i].rfind("WATCHDOG=1\n" + Status("监控 2 个目录，已运行 "), 0), 0u)
          << messages[i];
    }
    ExpectWholeLines(run->console);
    EXPECT_TRUE(Contains(run->console, "收到退出命令，监控程序开始退出……\n")) << run->console;
    EXPECT_FALSE(Contains(run->console, "文件监控已运行")) << "the statistics line is hourly";
    EXPECT_EQ(run->errors, "") << "nothing failed";
  }
  EXPECT_GE(stopManager.received().size(), 4u) << "a pass at the start and one after the cleaning";
  EXPECT_TRUE(Contains(stopped.console, "扫描文件 1 - C:\\www\\a.php ... √，替换 1 处，用时 "))
      << stopped.console;
}

// systemd's rule: an inherited JOURNAL_STREAM (a shell or a cron job started from a service)
// counts only while it names the Monitor's own standard output or error.
TEST(ServiceManager, JournalStreamCountsOnlyWhenItIsTheMonitorsOwnOutput) {
  const std::string message = "未输入启动参数，运行失败！";
  const struct {
    const char* name;
    const char* file;  // whose device and inode the variable names; null: `text` as it is
    const char* text;
    bool quiet;
  } cases[] = {{"standard output", "console.out", nullptr, true},
               {"standard error", "console.err", nullptr, true},
               {"another stream", "elsewhere", nullptr, false},
               {"not a stream", nullptr, "12345", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MonitorInstall install;
    std::string stream = c.text ? c.text : "";
    if (c.file) {
      // Start() truncates the console files in place: their inodes stay.
      const std::string path = install.root() + "/" + c.file;
      WriteHostFile(path, "");
      struct stat st;
      ASSERT_EQ(stat(path.c_str(), &st), 0);
      stream = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    }
    MonitorInstall::Options options{{}};
    options.environment = {"JOURNAL_STREAM=" + stream};
    const MonitorRun run = install.Run(options);
    EXPECT_EQ(run.exitCode, 2);
    if (c.quiet) {
      EXPECT_EQ(run.console, message + "\n");
      EXPECT_EQ(run.errors, message + "\n");
    } else {
      EXPECT_EQ(run.console.rfind("\r\n\r\n┏", 0), 0u) << run.console;
      EXPECT_TRUE(Contains(run.console, "\r\n" + message + "\r\n\r\n\r\n请点当前窗口右上角“×”"))
          << run.console;
      EXPECT_EQ(run.errors, "");
    }
  }
}

struct EarlyStop {
  const char* name;
  std::vector<std::string> args;
  int exitCode;
  std::string message;
  bool configured = false;  // a whole configuration, so the lock is what stops it
  bool lockHeld = false;
  std::vector<std::string> directories{}, patterns{};
};

// Every case twice, side by side: on a console (with its countdown and prompt) and under a
// service manager (whole lines, the reason on standard error and as the status, never READY).
TEST(ExitCodes, EachEarlyStopEndsWithItsCodeAndUnderAManagerSaysWhyOnStandardError) {
  const EarlyStop stops[] = {
      {"no argument", {}, 2, "未输入启动参数，运行失败！"},
      {"unknown verb", {"/start"}, 2, "输入的启动参数有错误，命令未知，运行失败！"},
      {"no directory list", {"/FileRep"}, 3, "未设置需要监控的目录，例如“d:\\home”，程序退出！",
       false, false, {}, {kInjection}},
      {"no content list", {"/FileRep"}, 3, "未设置文件中需要清除的内容，程序退出！", false, false,
       {"C:\\www"}, {}},
      {"lock held", {"/FileRep"}, 3,
       "另一个程序已锁定锁文件 C:\\app\\qodFileRepHelper.lock（可能是另一个监控程序），本程序退出！",
       true, true},
  };
  struct Started {
    const EarlyStop* stop;
    bool underManager;
    std::unique_ptr<MonitorInstall> install;
    std::unique_ptr<NotifySocket> manager;
    int lock = -1;
  };
  std::vector<Started> runs;
  for (const EarlyStop& stop : stops) {
    for (bool underManager : {false, true}) {
      Started run{&stop, underManager, std::make_unique<MonitorInstall>(), nullptr};
      MonitorInstall& install = *run.install;
      fs::create_directories(install.driveC() + "/www");
      if (stop.configured) {
        install.Configure({"C:\\www"}, {".php"}, {kInjection});
      } else if (stop.args == std::vector<std::string>{"/FileRep"}) {
        install.Configure(stop.directories, {".php"}, stop.patterns);
      }
      if (stop.lockHeld) {
        run.lock = open((install.appDir() + "/qodFileRepHelper.lock").c_str(),
                        O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        ASSERT_EQ(fcntl(run.lock, F_OFD_SETLK, &lock), 0);
      }
      MonitorInstall::Options options{stop.args};
      if (underManager) {
        run.manager = std::make_unique<NotifySocket>(install.root() + "/notify");
        ASSERT_TRUE(run.manager->bound());
        options.environment = {run.manager->Environment()};
      }
      install.Start(options);
      runs.push_back(std::move(run));
    }
  }
  for (Started& started : runs) {
    SCOPED_TRACE(std::string(started.stop->name) + (started.underManager ? ", service" : ", console"));
    const EarlyStop& stop = *started.stop;
    const MonitorRun run = started.install->Wait(60);
    if (started.lock >= 0) close(started.lock);
    EXPECT_EQ(run.exitCode, stop.exitCode) << run.errors;
    if (!started.underManager) {
      EXPECT_TRUE(Contains(run.console, "\r\n" + stop.message + "\r\n\r\n\r\n")) << run.console;
      EXPECT_TRUE(Contains(run.console, "请点当前窗口右上角")) << run.console;
      EXPECT_EQ(run.errors, "");
      continue;
    }
    EXPECT_EQ(run.console, stop.message + "\n");
    ExpectWholeLines(run.console);
    EXPECT_EQ(run.errors, stop.message + "\n");
    EXPECT_EQ(started.manager->Drain(), std::vector<std::string>{Status(stop.message)})
        << "the reason, and no READY=1";
  }
}

}  // namespace
