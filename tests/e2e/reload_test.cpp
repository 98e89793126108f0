// A hang-up (SIGHUP, systemctl reload) makes the watching Monitor read its lists and settings
// again: what it puts in force, what it refuses, and that nothing queued or watched is lost.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/base64.h"
#include "tests/e2e/monitor_install.h"
#include "tests/support/notify_socket.h"

namespace fs = std::filesystem;

namespace {

const std::string kOld = "<script src=http://old.example/x.js></script>";
const std::string kNew = "<iframe src=http://new.example/ad.html></iframe>";
const std::string kBoth = "<script src=http://both.example/y.js></script>";

bool Eventually(const std::function<bool()>& done, double seconds = 30) {
  for (int i = 0; i < seconds * 50 && !done(); ++i) usleep(20000);
  return done();
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The datagrams of one event, in the syslog form: "<priority>... [event] message".
std::vector<std::string> Records(const MonitorRun& run, const std::string& event) {
  std::vector<std::string> found;
  for (const std::string& datagram : run.systemLog) {
    if (Contains(datagram, "[" + event + "] ")) found.push_back(datagram);
  }
  return found;
}
int Severity(const std::string& datagram) { return std::atoi(datagram.c_str() + 1) % 8; }

class ReloadInstall : public MonitorInstall {
 public:
  ReloadInstall() {
    for (const char* dir : {"www", "old", "new"}) fs::create_directories(driveC() + "/" + dir);
    Configure({"C:\\www", "C:\\old"}, {".php"}, {kOld, kBoth});
  }
  std::string Page(const std::string& name) const { return ReadHostFile(driveC() + "/" + name); }
  void Write(const std::string& name, const std::string& bytes) const {
    WriteHostFile(driveC() + "/" + name, bytes);
  }
  bool Becomes(const std::string& name, const std::string& bytes) const {
    return Eventually([&] { return Page(name) == bytes; });
  }
  // The lists saved by the real /SetLists, in a process beside the watching one (Run would take
  // this install's one process place). Its exit code; its console in `output`.
  int SetLists(const std::string& dirs, const std::string& scripts, const std::string& content,
               std::string* output) const {
    const std::string inputs = root() + "/inputs";
    WriteHostFile(inputs + "/dirs.txt", dirs);
    WriteHostFile(inputs + "/scripts.txt", scripts);
    WriteHostFile(inputs + "/content.txt", content);
    const std::string out = root() + "/set_lists.out";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> args = {programPath(), "/SetLists", inputs + "/dirs.txt",
                                     inputs + "/scripts.txt", inputs + "/content.txt"};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::string locale = "LC_ALL=zh_CN.GBK", syslog = "QODFILEREP_SYSLOG_SOCKET=" + root() + "/none";
    char* envp[] = {locale.data(), syslog.data(), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    *output = ReadHostFile(out);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  size_t ConsoleCount(const std::string& text) const { return Count(Console(), text); }
};

// One Monitor run through every kind of reload: the new lists in force, a page queued before
// the hang-up cleaned after it, a directory added and one removed, a broken list refused while
// the one in force goes on cleaning, and hang-ups that come in a burst.
TEST(Reload, NewListsApplyQueuedChangesSurviveAndABrokenListIsRefused) {
  ReloadInstall install;
  install.Start({{"/FileRep"}});
  // A hang-up while the Monitor starts is ignored (or, once it watches, a reload): it never ends
  // the Monitor.
  ASSERT_TRUE(install.WaitForConsole("文件监控助手")) << install.Console();
  install.Kill(SIGHUP);
  ASSERT_TRUE(install.WaitForConsole("文件监控已运行")) << install.Console();
  const std::string lock = install.ReadFile("qodFileRepHelper.lock");
  ASSERT_FALSE(lock.empty());

  // (a) The list the Monitor started with.
  install.Write("www/a.php", "<?php ?>" + kOld + "a");
  ASSERT_TRUE(install.Becomes("www/a.php", "<?php ?>a")) << install.Console();

  // (b) New lists: C:\old gives way to C:\new, kOld to kNew.
  std::string saved;
  ASSERT_EQ(install.SetLists("C:\\www\nC:\\new\n", ".php\n", kNew + "\n" + kBoth + "\n", &saved), 0)
      << saved;
  const size_t reloadsBefore = install.ConsoleCount("重新读取配置完成");
  // Queued and still within its quiet period when the hang-up comes.
  install.Write("www/pending.php", "<?php ?>" + kBoth + "p");
  // Written in a directory not watched yet: the catch-up pass after the reload finds it.
  install.Write("new/early.php", "<?php ?>" + kNew + "e");
  install.Kill(SIGHUP);
  ASSERT_TRUE(Eventually([&] {
    return install.ConsoleCount("重新读取配置完成") > reloadsBefore;
  })) << install.Console();
  EXPECT_TRUE(Contains(install.Console(), "重新读取配置完成，现在监控 2 个目录，清除内容 2 条。"))
      << install.Console();
  // The same process goes on: its lock and the run flag stay as they were.
  EXPECT_EQ(install.ReadFile("qodFileRepHelper.lock"), lock);
  EXPECT_TRUE(Contains(install.ReadFile("qodFileRepHelper.ini"), "Running=1"));

  // (d) The removed directory first: had it stayed watched, its change would be in the trace
  // long before the pages below are cleaned.
  install.Write("old/gone.php", "<?php ?>" + kNew + "g");
  install.Write("www/b.php", "<?php ?>" + kNew + kOld + "b");
  install.Write("new/c.php", "<?php ?>" + kNew + "c");
  EXPECT_TRUE(install.Becomes("www/b.php", "<?php ?>" + kOld + "b")) << "only kNew applies now";
  EXPECT_TRUE(install.Becomes("new/c.php", "<?php ?>c")) << "the added directory is watched";
  EXPECT_TRUE(install.Becomes("www/pending.php", "<?php ?>p")) << "queued before the reload";
  EXPECT_TRUE(install.Becomes("new/early.php", "<?php ?>e")) << "found by the catch-up";
  EXPECT_EQ(install.Page("old/gone.php"), "<?php ?>" + kNew + "g");
  EXPECT_FALSE(Contains(install.Trace(), "gone.php")) << install.Trace();
  const std::string console = install.Console();
  EXPECT_EQ(Count(console, "开始监控目录 C:\\www ..."), 1u) << "its watch stayed open";
  EXPECT_EQ(Count(console, "开始监控目录 C:\\new ..."), 1u) << console;
  EXPECT_EQ(Count(console, "停止监控目录 C:\\old ..."), 1u) << console;

  // (c) A content list that fails its integrity value: refused, the lists in force go on.
  std::string other;
  Base64Encode("<b>not what the value was made of</b>\r\n", &other);
  install.WriteFile("Config/FmRepFileInfo.txt", other);
  const std::string refusal =
      "重新读取配置失败：未设置文件中需要清除的内容，继续使用原来的配置。";
  install.Kill(SIGHUP);
  ASSERT_TRUE(install.WaitForConsole(refusal)) << install.Console();
  install.Write("new/f.php", "<?php ?>" + kNew + "f");
  EXPECT_TRUE(install.Becomes("new/f.php", "<?php ?>f")) << install.Console();

  // Hang-ups in a burst: the first reload, and at most one more for those that came during it.
  const size_t refusedBefore = install.ConsoleCount(refusal);
  for (int i = 0; i < 5; ++i) install.Kill(SIGHUP);
  ASSERT_TRUE(Eventually([&] { return install.ConsoleCount(refusal) > refusedBefore; }));
  // A cleaning takes the quiet period: a reload still due would have come by its end.
  install.Write("www/h.php", "<?php ?>" + kNew + "h");
  EXPECT_TRUE(install.Becomes("www/h.php", "<?php ?>h"));
  EXPECT_LE(install.ConsoleCount(refusal), refusedBefore + 2);

  const MonitorRun run = install.Stop();
  EXPECT_EQ(run.exitCode, 1) << run.errors;
  EXPECT_TRUE(Contains(run.console, "收到退出命令"));
  const std::string runLog = install.ReadFile("__qodFileRepHelper.log");
  EXPECT_TRUE(Contains(runLog, refusal)) << runLog;
  EXPECT_TRUE(Contains(runLog, "重新读取配置完成，现在监控 2 个目录")) << runLog;
  EXPECT_TRUE(Contains(runLog, "当前填写的监控目录 1 - C:\\new")) << runLog;
  EXPECT_TRUE(Contains(runLog, "drives.ini 只在启动时读取")) << runLog;

  const std::vector<std::string> reloaded = Records(run, "reloaded");
  ASSERT_FALSE(reloaded.empty());
  EXPECT_EQ(Severity(reloaded.front()), 5) << reloaded.front();
  const std::vector<std::string> refused = Records(run, "reload_refused");
  ASSERT_FALSE(refused.empty());
  EXPECT_EQ(Severity(refused.front()), 4) << refused.front();
  EXPECT_TRUE(Contains(refused.front(), GbkToUtf8(refusal))) << refused.front();
}

// A service manager hears a reload begin and the Monitor ready again, whether the
// configuration read again is used or refused.
TEST(Reload, AServiceManagerHearsOfEachReloadAndItsOutcome) {
  ReloadInstall install;
  NotifySocket manager(install.root() + "/notify");
  ASSERT_TRUE(manager.bound());
  MonitorInstall::Options options{{"/FileRep"}};
  options.environment = {manager.Environment()};
  install.Start(options);
  ASSERT_FALSE(manager.WaitFor("READY=1").empty()) << install.Console();

  const auto status = [](const std::string& gbk) { return "STATUS=" + GbkToUtf8(gbk); };
  install.Kill(SIGHUP);
  const std::string reloading = manager.WaitFor("RELOADING=1");
  EXPECT_EQ(reloading.rfind("RELOADING=1\n" + status("收到重新读取配置的命令，开始重新读取配置……") +
                                "\nMONOTONIC_USEC=",
                            0),
            0u)
      << reloading;
  EXPECT_EQ(manager.WaitFor(GbkToUtf8("重新读取配置完成")),
            "READY=1\n" + status("重新读取配置完成，现在监控 2 个目录，清除内容 2 条。"));

  install.WriteFile("Config/FmRepScript.txt", "");
  install.Kill(SIGHUP);
  EXPECT_EQ(manager.WaitFor(GbkToUtf8("重新读取配置失败")),
            "READY=1\n" + status("重新读取配置失败：未设置需要监控的文件类型，例如 .asp / .php / "
                                 ".aspx ...，继续使用原来的配置。"));
  EXPECT_EQ(install.Stop().exitCode, 0) << "the manager's stop is a success";
}

}  // namespace
