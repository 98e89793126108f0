// Changes made while no Monitor watched: the next start finds them by the moment the last run
// kept in Config/LastComplete.txt, and cleans them without their being touched again.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "tests/e2e/monitor_install.h"

namespace {

const std::string kInjection = "<script src=\"http://spam.example/x.js\"></script>";
const std::string kPage = "<?php echo 'page'; ?>\n";
constexpr char kStateFile[] = "Config/LastComplete.txt";
constexpr int64_t kMarginSeconds = 5;

bool WaitFor(const std::function<bool()>& done, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    usleep(20000);
  }
  return true;
}

// The moment the state file holds; -1 while there is none.
int64_t Moment(const MonitorInstall& install) {
  if (!install.Exists(kStateFile)) return -1;
  const std::string text = install.ReadFile(kStateFile);
  if (text.size() < 3 || !text.ends_with("\r\n") ||
      text.find_first_not_of("0123456789") != text.size() - 2) {
    return -1;
  }
  return std::stoll(text);
}

std::string LocalTime(int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  std::tm local{};
  localtime_r(&t, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

bool Scanned(const std::string& console, const std::string& drivePath) {
  return WithoutStatisticsLines(console).find(" - " + drivePath + " ...") != std::string::npos;
}

// A first start keeps a moment at its first quiet pass and catches nothing up; it is killed
// after the pass that follows a change. A page infected while it is down is cleaned at the next
// start; a page last changed well before the kept moment is not looked at again.
TEST(CatchUp, AChangeMadeWhileStoppedIsCleanedAtTheNextStart) {
  MonitorInstall install;
  const std::string www = install.driveC() + "/www";
  WriteHostFile(www + "/old.php", kPage);
  install.Configure({"C:\\www"}, {".php"}, {kInjection});

  const int64_t firstStart = std::time(nullptr);
  install.Start({{"/FileRep"}});
  ASSERT_TRUE(WaitFor([&] { return Moment(install) >= firstStart; }, 20)) << install.Console();
  const int64_t first = Moment(install);
  // A clean page: the pass after its scan finds nothing left to do (a cleaning's own rewrite
  // would wait out a quiet period of its own first).
  WriteHostFile(www + "/a.php", kPage);
  ASSERT_TRUE(WaitFor([&] { return Scanned(install.Console(), "C:\\www\\a.php"); }, 20))
      << install.Console();
  const int64_t scanned = std::time(nullptr);
  // The next pass moves the moment past the change.
  ASSERT_TRUE(WaitFor([&] { return Moment(install) > first; }, 20)) << install.Console();
  const int64_t kept = Moment(install);
  EXPECT_GE(kept, scanned);
  install.Kill(SIGKILL);
  const MonitorRun firstRun = install.Wait();
  EXPECT_EQ(firstRun.console.find("补查"), std::string::npos) << "a first start has no gap";
  EXPECT_FALSE(Scanned(firstRun.console, "C:\\www\\old.php"));
  ASSERT_EQ(Moment(install), kept) << "the kill leaves the last moment kept";
  struct stat old {};
  ASSERT_EQ(stat((www + "/old.php").c_str(), &old), 0);
  ASSERT_LT(old.st_ctim.tv_sec, kept - kMarginSeconds)
      << "old.php changed before the moment less the margin";

  WriteHostFile(www + "/b.php", kPage + kInjection);
  install.Start({{"/FileRep"}});
  ASSERT_TRUE(WaitFor([&] { return ReadHostFile(www + "/b.php") == kPage; }, 20))
      << install.Console();
  ASSERT_TRUE(install.WaitForConsole("补查完成：检查了 3 个文件。")) << install.Console();
  const MonitorRun secondRun = install.Stop();
  EXPECT_EQ(secondRun.exitCode, 1);
  const std::string console = WithoutStatisticsLines(secondRun.console);
  EXPECT_NE(console.find("\r\n补查未监控期间的改动：检查 " + LocalTime(kept - kMarginSeconds) +
                         " 以来状态改变的脚本文件 ...\r\n"),
            std::string::npos)
      << console;
  EXPECT_TRUE(Scanned(console, "C:\\www\\b.php")) << console;
  EXPECT_FALSE(Scanned(console, "C:\\www\\old.php")) << console;
  const std::string runLog = install.ReadFile("__qodFileRepHelper.log");
  EXPECT_NE(runLog.find(" - 补查未监控期间的改动：检查 "), std::string::npos);
  EXPECT_NE(runLog.find(" - 补查完成：检查了 3 个文件。\r\n"), std::string::npos);
}

// A state file that holds no usable moment is never trusted: it is reported and every file is
// looked at, however old; the orderly stop, with nothing left to do, keeps a moment again. Both
// cases in installs side by side.
TEST(CatchUp, AnUnusableStateFileIsReportedAndEveryFileIsLookedAt) {
  const std::string texts[] = {"yesterday\r\n", std::to_string(std::time(nullptr) + 3600) + "\r\n"};
  std::unique_ptr<MonitorInstall> installs[2];
  for (size_t i = 0; i < 2; ++i) {
    installs[i] = std::make_unique<MonitorInstall>();
    MonitorInstall& install = *installs[i];
    WriteHostFile(install.driveC() + "/www/old.php", kPage);
    install.Configure({"C:\\www"}, {".php"}, {kInjection});
    install.WriteFile(kStateFile, texts[i]);
    install.Start({{"/FileRep"}});
  }
  const int64_t started = std::time(nullptr);
  for (size_t i = 0; i < 2; ++i) {
    MonitorInstall& install = *installs[i];
    ASSERT_TRUE(WaitFor([&] { return Scanned(install.Console(), "C:\\www\\old.php"); }, 20))
        << texts[i] << install.Console();
    ASSERT_TRUE(install.WaitForConsole("补查完成：检查了 1 个文件。")) << install.Console();
    const std::string console = WithoutStatisticsLines(install.Stop().console);
    std::cerr << install.ReadFile(kStateFile) << GbkToUtf8(console);
    const std::string damaged =
        "\r\n状态文件“C:\\app\\Config\\LastComplete.txt”无法读取或内容无效，补查时将检查全部脚本文件！";
    EXPECT_EQ(Count(console, damaged), 1u) << texts[i] << console;
    const size_t from = console.find("\r\n补查未监控期间的改动：检查全部脚本文件 ...\r\n");
    EXPECT_NE(from, std::string::npos) << console;
    EXPECT_LT(console.find(damaged), from) << console;
    EXPECT_NE(install.ReadFile("__qodFileRepHelper.log").find(damaged.substr(2)),
              std::string::npos);
    EXPECT_GE(Moment(install), started) << "a usable moment again after the stop";
    EXPECT_LE(Moment(install), std::time(nullptr));
  }
}

}  // namespace
