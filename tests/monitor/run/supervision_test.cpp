#include "monitor/run/supervision.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "config/settings_file.h"
#include "tests/monitor/cleaning/cleaning_state.h"
#include "tests/support/test_support.h"

namespace {

// One supervision pass at a time, on a clock the test moves: no 6-second waits.
class SupervisionPass : public ::testing::Test {
 protected:
  TempDir dir;
  FakeClock clock;
  RecordingConsole console;
  SilentLog log;
  MonitorServices services{clock, console, log, 1000, nullptr};
  // Static storage in the Monitor; on the heap here, never value-initialised (about 115 MB).
  std::unique_ptr<MonitorProgram> program{new MonitorProgram(clock)};

  // Only the path of the settings file is set; the file itself does not exist until a test writes
  // a value to it.
  void SetUp() override {
    program->executableDirectory = dir.drive() + "\\";
    program->settingsPath = SettingsFilePath(program->executableDirectory);
    program->statistics.startTick = clock.tick;
    std::filesystem::create_directories(dir.hostPath("Log"));  // made at every start
  }
  std::string LogFile() { return dir.read("Log/RepLog_2025-12-06_05.txt"); }
};

TEST_F(SupervisionPass, PrintsTheStatisticsLineWithTheSecondsSinceTheStart) {
  program->statistics.scanned = 3;
  program->statistics.searched = 2;
  program->statistics.replaced = 1;
  // 12999 ms is shown as 12 seconds: the fraction is cut off, not rounded.
  clock.tick += 12999;
  RunSupervisionPass(services, *program);
  EXPECT_EQ(console.text,
            "\r\n文件监控已运行 12 秒，共计扫描 3 个文件，查找 2 个，替换处理 1 个 ...");

  // A tick that wrapped past the start restarts the count instead of showing 49 days.
  console.text.clear();
  clock.tick = 5;
  RunSupervisionPass(services, *program);
  EXPECT_EQ(console.text,
            "\r\n文件监控已运行 0 秒，共计扫描 3 个文件，查找 2 个，替换处理 1 个 ...");
}

// A service manager's log gets the statistics line once an hour; the manager gets the counts and
// the watchdog's ping at every pass.
TEST_F(SupervisionPass, UnderAServiceManagerTheLineComesHourlyAndEveryPassTellsTheManager) {
  std::vector<std::string> notified;
  services.underServiceManager = true;
  services.notify = [&](std::string_view text) { notified.emplace_back(text); };
  program->watches.count = 2;
  program->statistics.scanned = 3;
  program->statistics.searched = 2;
  program->statistics.replaced = 1;
  RunSupervisionPass(services, *program);
  EXPECT_EQ(console.text, "") << "no line at the start";
  ASSERT_EQ(notified.size(), 1u);
  EXPECT_EQ(notified[0],
            "WATCHDOG=1\nSTATUS=监控 2 个目录，已运行 0 秒，共计扫描 3 个文件，查找 2 个，替换处理 1 个");

  // Passes every 6 seconds for two hours and a bit.
  for (uint32_t second = 6; second <= 2 * 3600 + 12; second += 6) {
    clock.tick += 6000;
    RunSupervisionPass(services, *program);
  }
  EXPECT_EQ(console.text,
            "\r\n文件监控已运行 3600 秒，共计扫描 3 个文件，查找 2 个，替换处理 1 个 ..."
            "\r\n文件监控已运行 7200 秒，共计扫描 3 个文件，查找 2 个，替换处理 1 个 ...");
  EXPECT_EQ(notified.size(), 1u + (2 * 3600 + 12) / 6) << "one notification a pass";
  EXPECT_EQ(notified.back(),
            "WATCHDOG=1\nSTATUS=监控 2 个目录，已运行 7212 秒，共计扫描 3 个文件，查找 2 个，替换处理 1 个");

  // A tick that wrapped past the start counts the hours afresh.
  console.text.clear();
  clock.tick = 5;
  RunSupervisionPass(services, *program);
  clock.tick += 3600 * 1000;
  RunSupervisionPass(services, *program);
  EXPECT_EQ(console.text,
            "\r\n文件监控已运行 3600 秒，共计扫描 3 个文件，查找 2 个，替换处理 1 个 ...");
}

TEST_F(SupervisionPass, WritesTheReplacementLogOnceItIsThirtySecondsOld) {
  // The age of the log counts from its last flush, so that moment is pinned to the time the line
  // is appended.
  program->replacementLog.lastFlushTick = clock.tick;
  AppendReplacementLogLine(clock, program->replacementLog, true, 2, "C:\\www\\a.php");
  clock.tick += 30000;
  RunSupervisionPass(services, *program);
  EXPECT_EQ(LogFile(), "") << "not older than 30 s yet";

  clock.tick += 1;
  RunSupervisionPass(services, *program);
  EXPECT_EQ(LogFile(), "1\t2025-12-06 05:46:40\t成功\t2\tC:\\www\\a.php\r\n");
  EXPECT_EQ(program->replacementLog.buffer, "");
}

TEST_F(SupervisionPass, SaysOnceWhenQueuedFilesWaitLongerThanTenMinutes) {
  program->events.QueueChangeEvent(u"\\\\?\\C:\\www\\a.php");
  clock.tick += kLongWaitMs;
  RunSupervisionPass(services, *program);
  EXPECT_EQ(console.text.find("排队"), std::string::npos) << "ten minutes is not more than ten";

  clock.tick += 1;
  RunSupervisionPass(services, *program);
  RunSupervisionPass(services, *program);
  const std::string message = "有 1 个文件排队等待清除已超过 10 分钟";
  const size_t first = console.text.find(message);
  ASSERT_NE(first, std::string::npos) << console.text;
  EXPECT_EQ(console.text.find(message, first + 1), std::string::npos) << "said once";
  EXPECT_NE(dir.read("__qodFileRepHelper.log").find(message), std::string::npos);

  // Caught up, then behind again: said again.
  std::u16string taken;
  // Taking the only event empties the queue; it has waited far longer than the 3000 ms asked for.
  ASSERT_TRUE(program->events.TakeDueChangeEvent(3000, &taken));
  // This pass sees the empty queue, so catching up is noticed before b.php starts a new wait.
  RunSupervisionPass(services, *program);
  program->events.QueueChangeEvent(u"\\\\?\\C:\\www\\b.php");
  clock.tick += kLongWaitMs + 1;
  // Without this the search below would find the first message again.
  console.text.clear();
  RunSupervisionPass(services, *program);
  EXPECT_NE(console.text.find(message), std::string::npos);
}

TEST_F(SupervisionPass, WatchingGoesOnWhileRunningIsOneAndNoThreadAskedToStop) {
  EXPECT_FALSE(KeepWatching(*program)) << "no settings file";
  WriteProfileString(kSettingsSection, "Running", "1", program->settingsPath);
  EXPECT_TRUE(KeepWatching(*program));
  program->stopRequested = true;
  EXPECT_FALSE(KeepWatching(*program));
  // Cleared so that the last refusal can come only from the value 2.
  program->stopRequested = false;
  WriteProfileString(kSettingsSection, "Running", "2", program->settingsPath);
  EXPECT_FALSE(KeepWatching(*program));
}

}  // namespace
