// The real Monitor in a cgroup of the test's own, as systemd's Delegate=yes would give it one:
// each OnCleanCommand then runs in a cgroup of its own, and what leaves the command's process
// group (setsid) still ends with it. In a cgroup not delegated to it the Monitor makes none.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/monitor_install.h"
#include "tests/support/leftover_processes.h"

namespace fs = std::filesystem;

namespace {

const std::string kInjection = "<script src=\"http://spam.example/x.js\"></script>";

bool WaitFor(const std::function<bool()>& done, double seconds = 10) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A cgroup (v2) made for one test, marked delegated when asked; it and everything in it are
// ended and removed afterwards.
class TestCgroup {
 public:
  explicit TestCgroup(bool delegated) {
    if (geteuid() != 0) return;
    for (const char* mount : {"/sys/fs/cgroup/unified", "/sys/fs/cgroup"}) {
      struct statfs about {};
      if (statfs(mount, &about) != 0 || about.f_type != CGROUP2_SUPER_MAGIC) continue;
      const std::string name = "/qod-test-" + std::to_string(getpid());
      if (mkdir((mount + name).c_str(), 0755) != 0) return;
      path_ = mount + name;
      relative_ = name;
      break;
    }
    if (!path_.empty() && delegated &&
        setxattr(path_.c_str(), "trusted.delegate", "1", 1, 0) != 0) {
      Remove();
    }
  }
  ~TestCgroup() { Remove(); }

  bool usable() const { return !path_.empty(); }
  // As /proc/<pid>/cgroup names it.
  const std::string& relative() const { return relative_; }
  // The Monitor, started through this, runs in the cgroup from its first instruction.
  std::vector<std::string> Entry() const {
    return {"/bin/sh", "-c", "echo $$ > \"$0/cgroup.procs\" && exec \"$@\"", path_};
  }
  std::vector<std::string> Children() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path_)) {
      if (entry.is_directory()) names.push_back(entry.path().filename().string());
    }
    return names;
  }

 private:
  void Remove() {
    if (path_.empty()) return;
    WriteHostFile(path_ + "/cgroup.kill", "1");  // its children's processes too
    WaitFor([&] { return ReadHostFile(path_ + "/cgroup.events").find("populated 0") == 0; });
    for (const std::string& child : Children()) rmdir((path_ + "/" + child).c_str());
    rmdir(path_.c_str());
    path_.clear();
  }
  std::string path_, relative_;
};

// The cgroup `pid` runs in, as /proc shows it ("0::/a/b" gives "/a/b").
std::string CgroupOf(pid_t pid) {
  const std::string line = ReadHostFile("/proc/" + std::to_string(pid) + "/cgroup");
  const size_t at = line.find("0::");
  return at == std::string::npos ? "" : line.substr(at + 3, line.find('\n', at) - at - 3);
}

// A command that leaves a process of its own session behind, where the process group cannot
// reach it, and one in its group: for a.php it then exits, for hold.php it goes on until the
// Monitor stops. `pids-<file>` lists them, the command itself last for hold.php.
struct CommandRun {
  explicit CommandRun(bool delegated) : cgroup(delegated), www(install.driveC() + "/www") {}

  void Start() {
    fs::create_directories(www);
    const std::string script = install.root() + "/background.sh";
    WriteHostFile(script, "#!/bin/sh\nout=\"" + install.root() + "/pids-$(basename \"$3\")\"\n"
                          "setsid sleep 300 & echo $! >> \"$out\"\n"
                          "sleep 300 & echo $! >> \"$out\"\n"
                          "case \"$3\" in *hold.php) echo $$ >> \"$out\"; exec sleep 300;; esac\n");
    chmod(script.c_str(), 0755);
    install.Configure({"C:\\www"}, {".php"}, {kInjection}, "OnCleanCommand=" + script + "\r\n");
    MonitorInstall::Options options{{"/FileRep"}};
    options.prefix = cgroup.Entry();
    install.Start(options);
    ASSERT_TRUE(install.WaitForConsole("文件监控已运行")) << install.Console();
    WriteHostFile(www + "/a.php", "<?php ?>" + kInjection);
    WriteHostFile(www + "/hold.php", "<?php ?>" + kInjection);
    ASSERT_TRUE(WaitFor([&] {
      return ListedPids(Pids("a.php")).size() == 2 && ListedPids(Pids("hold.php")).size() == 3;
    }, 60)) << install.Console();
  }
  std::string Pids(const std::string& file) const {
    return ReadHostFile(install.root() + "/pids-" + file);
  }

  MonitorInstall install;
  TestCgroup cgroup;
  const std::string www;
};

TEST(CommandCgroups, WhatACommandStartsEndsWithItEvenOutsideItsProcessGroup) {
  CommandRun run(true);
  if (!run.cgroup.usable()) GTEST_SKIP() << "needs root and a writable cgroup v2";
  run.Start();
  if (HasFatalFailure()) return;
  const std::vector<pid_t> exited = ListedPids(run.Pids("a.php"));
  const std::vector<pid_t> held = ListedPids(run.Pids("hold.php"));
  EXPECT_EQ(StillRunning(exited), std::vector<pid_t>{}) << "left by a command that exited";

  // The held command and both its children share one cgroup of its own below the Monitor's;
  // the one of the command that exited is gone.
  const std::string own = CgroupOf(held.back());
  EXPECT_TRUE(own.starts_with(run.cgroup.relative() + "/clean-command-")) << own;
  for (pid_t pid : held) EXPECT_EQ(CgroupOf(pid), own) << pid;
  EXPECT_TRUE(WaitFor([&] { return run.cgroup.Children().size() == 1; }))
      << testing::PrintToString(run.cgroup.Children());

  run.install.Kill(SIGTERM);
  EXPECT_EQ(run.install.Wait(60).exitCode, 1);
  EXPECT_EQ(StillRunning(held), std::vector<pid_t>{}) << "left by the command running at the stop";
  EXPECT_EQ(run.cgroup.Children(), std::vector<std::string>{});
}

// Not delegated: the commands run in the Monitor's cgroup, which gets no child, and the Monitor
// says nothing of it; what stays in the process group still ends with the command.
TEST(CommandCgroups, AnUndelegatedCgroupGetsNoChild) {
  CommandRun run(false);
  if (!run.cgroup.usable()) GTEST_SKIP() << "needs root and a writable cgroup v2";
  run.Start();
  if (HasFatalFailure()) return;
  const std::vector<pid_t> exited = ListedPids(run.Pids("a.php"));
  const std::vector<pid_t> held = ListedPids(run.Pids("hold.php"));
  EXPECT_EQ(StillRunning({exited[1]}), std::vector<pid_t>{});
  for (pid_t pid : held) EXPECT_EQ(CgroupOf(pid), run.cgroup.relative()) << pid;
  EXPECT_EQ(run.cgroup.Children(), std::vector<std::string>{});

  run.install.Kill(SIGTERM);
  const MonitorRun stopped = run.install.Wait(60);
  EXPECT_EQ(stopped.exitCode, 1);
  EXPECT_EQ(stopped.console.find("cgroup"), std::string::npos) << stopped.console;
  EXPECT_EQ(run.cgroup.Children(), std::vector<std::string>{});
}

}  // namespace
