/*
 * Checks how the monitor records the last moment at which no change was outstanding, and how a
 * later start makes use of it. A supervision pass or an orderly stop writes the clock's seconds to
 * a small state file, provided nothing is queued, waiting or in hand. The start reads that number
 * back and hands the recovery schedule a catch-up reaching back to it. The tests share real files
 * in a temporary directory, and build a new program object where a fresh run is meant.
 */
#include "monitor/run/catch_up.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "config/settings_file.h"
#include "monitor/run/supervision.h"
#include "tests/monitor/cleaning/cleaning_state.h"
#include "tests/support/test_support.h"

namespace {

// Relative to the temporary directory, which SetUp also makes the program's own; the console
// messages are matched against the drive spelling with a backslash instead.
constexpr char kStateFile[] = "Config/LastComplete.txt";

size_t Count(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// The state file as the supervision passes and the start see it, on a clock the test moves.
class CompleteMoment : public ::testing::Test {
 protected:
  TempDir dir;
  FakeClock clock;
  RecordingConsole console;
  SilentLog log;
  MonitorServices services{clock, console, log, 1000, nullptr};
  // Static storage in the Monitor; on the heap here, never value-initialised.
  std::unique_ptr<MonitorProgram> program{new MonitorProgram(clock)};

  void SetUp() override {
    program->executableDirectory = dir.drive() + "\\";
    // Derived from the directory, so it has to be set after it.
    program->settingsPath = SettingsFilePath(program->executableDirectory);
    program->statistics.startTick = clock.tick;
    std::filesystem::create_directories(dir.hostPath("Log"));  // made at every start
  }
  // Also true for a directory of that name, which some tests put in the file's place.
  bool StateFileExists() { return std::filesystem::exists(dir.hostPath(kStateFile)); }
  std::string StateFile() { return dir.read(kStateFile); }
  // Raises a counter without queueing anything, so the next pass sees a change and still finds
  // nothing waiting.
  void ChangeTakenIn() {
    std::lock_guard<std::mutex> hold(program->statistics.lock);
    ++program->statistics.scanned;
  }
};

TEST_F(CompleteMoment, IsKeptAtAPassOnlyWhenNothingWaitsAndSomethingChangedSinceTheLastOne) {
  RunSupervisionPass(services, *program);
  ASSERT_EQ(StateFile(), std::to_string(clock.now) + "\r\n") << "the first quiet pass of a run";

  // Idle: the disk stays quiet.
  const int64_t first = clock.now;
  clock.now += 60;
  RunSupervisionPass(services, *program);
  EXPECT_EQ(StateFile(), std::to_string(first) + "\r\n");

  ChangeTakenIn();
  // The change came at first + 60 and the pass runs at first + 66; the file must hold the latter,
  // the moment of the pass.
  clock.now += 6;
  RunSupervisionPass(services, *program);
  EXPECT_EQ(StateFile(), std::to_string(clock.now) + "\r\n");
  EXPECT_EQ(console.text.find("状态文件"), std::string::npos) << console.text;
}

TEST_F(CompleteMoment, IsNotKeptWhileAnythingIsQueuedWaitingOrInHand) {
  struct Case {
    const char* what;
    std::function<void(MonitorProgram&)> make;
  };
  const Case cases[] = {
      {"a queued file", [](MonitorProgram& p) { p.events.QueueChangeEvent(u"\\\\?\\C:\\a.php"); }},
      {"a file waiting for another try",
       [](MonitorProgram& p) { p.retries.Remember(u"\\\\?\\C:\\a.php", 1); }},
      {"a loss waiting for its pass", [](MonitorProgram& p) { p.recovery.NoteLost(100); }},
      {"a catch-up waiting", [](MonitorProgram& p) { p.recovery.RequestCatchUp(100); }},
      {"a recovery pass running",
       [](MonitorProgram& p) {
         int64_t since = 0;
         p.recovery.RequestCatchUp(100);
         // Taken without a PassEnded: no request waits any more, and the running pass alone keeps
         // the recovery from being idle.
         p.recovery.TakeDuePass(&since);
       }},
      {"files in the worker's hands", [](MonitorProgram& p) { ++p.workerFlag.rounds; }},
  };
  for (const Case& c : cases) {
    // A fresh program would write the file at its first quiet pass, so a missing file can only be
    // due to the one thing the case adds.
    std::unique_ptr<MonitorProgram> busy(new MonitorProgram(clock));
    busy->executableDirectory = program->executableDirectory;
    busy->settingsPath = program->settingsPath;
    c.make(*busy);
    RunSupervisionPass(services, *busy);
    EXPECT_FALSE(StateFileExists()) << c.what;
    KeepCompleteMomentAtStop(services, *busy);
    EXPECT_FALSE(StateFileExists()) << c.what << ", at the stop";
  }
}

TEST_F(CompleteMoment, IsKeptAtTheOrderlyStopEvenWithoutAChange) {
  RunSupervisionPass(services, *program);
  clock.now += 100;
  // Nothing changed since the pass, so another pass would leave the file alone; the stop still
  // moves it on by 100 seconds.
  KeepCompleteMomentAtStop(services, *program);
  EXPECT_EQ(StateFile(), std::to_string(clock.now) + "\r\n");
}

TEST_F(CompleteMoment, AFailedWriteIsSaidOnceAndAgainOnlyAfterOneWorked) {
  // A directory where the file should be: it cannot be replaced.
  std::filesystem::create_directories(dir.hostPath(kStateFile));
  RunSupervisionPass(services, *program);
  ChangeTakenIn();
  RunSupervisionPass(services, *program);
  const std::string message = "无法写入状态文件“" + dir.drive("Config\\LastComplete.txt") + "”";
  EXPECT_EQ(Count(console.text, message), 1u) << console.text;
  EXPECT_NE(dir.read("__qodFileRepHelper.log").find(message), std::string::npos);

  // Removes the directory only if it is empty, and throws otherwise, so the failed writes must
  // have left nothing inside it.
  std::filesystem::remove(dir.hostPath(kStateFile));
  // No new change is needed here: a failed write does not count as kept, so the moment is still
  // owed.
  RunSupervisionPass(services, *program);
  ASSERT_TRUE(StateFileExists()) << "tried again at the next pass";
  std::filesystem::remove(dir.hostPath(kStateFile));
  std::filesystem::create_directories(dir.hostPath(kStateFile));
  // After the write that worked, a pass without a change would not write at all, and the second
  // failure would never come up.
  ChangeTakenIn();
  RunSupervisionPass(services, *program);
  EXPECT_EQ(Count(console.text, message), 2u) << console.text;
}

TEST(LastCompleteText, HoldsOneDecimalNumberNotAfterNow) {
  struct Case {
    const char* text;
    bool usable;
    int64_t seconds;
  };
  const int64_t now = 1765000000;
  // One line end at most may follow the digits. The limit is now itself: 1765000000 passes,
  // 1765000001 does not.
  const Case cases[] = {
      {"1765000000\r\n", true, now},
      {"1764999000\n", true, 1764999000},
      {"1764999000", true, 1764999000},
      {"0\r\n", true, 0},
      {"", false, 0},
      {"\r\n", false, 0},
      {"1765000001\r\n", false, 0},  // in the future
      {"-5\r\n", false, 0},
      {"+5\r\n", false, 0},
      {" 1764999000\r\n", false, 0},
      {"1764999000 \r\n", false, 0},
      {"17649x9000\r\n", false, 0},
      {"1764999000\r\n1764999000\r\n", false, 0},
      {"99999999999999999999999\r\n", false, 0},  // beyond 64 bits
      {"1764999000\r\n\r\n", false, 0},
  };
  for (const Case& c : cases) {
    // Starts at -1 so that the text "0" proves a zero was really stored; for refused texts the
    // value is left unchecked.
    int64_t seconds = -1;
    EXPECT_EQ(ParseLastComplete(c.text, now, &seconds), c.usable) << "\"" << c.text << "\"";
    if (c.usable) {
      EXPECT_EQ(seconds, c.seconds) << c.text;
    }
  }
}

TEST_F(CompleteMoment, StartCatchesUpFromTheKeptMomentLessTheMarginOrFromTheEpoch) {
  struct Case {
    const char* what;
    const char* text;  // null: no file
    bool catchUp;
    int64_t since;
    bool damaged;
  };
  // No file means a first start, with no catch-up and no message, while an empty file counts as
  // damaged. Damaged records search from 0, with no margin taken off.
  const Case cases[] = {
      {"first start", nullptr, false, 0, false},
      {"kept moment", "1764990000\r\n", true, 1764990000 - OverflowRecovery::kMarginSeconds,
       false},
      {"garbage", "yesterday\r\n", true, 0, true},
      {"empty", "", true, 0, true},
      {"in the future", "1765000060\r\n", true, 0, true},
      {"far too long", "1764990000                                                         \r\n",
       true, 0, true},
  };
  for (const Case& c : cases) {
    // A new schedule for each case, or a catch-up taken earlier would still be running in it.
    std::unique_ptr<MonitorProgram> started(new MonitorProgram(clock));
    started->executableDirectory = program->executableDirectory;
    std::filesystem::remove(dir.hostPath(kStateFile));
    if (c.text != nullptr) dir.write(kStateFile, c.text);
    console.text.clear();
    StartCatchUp(services, *started);
    int64_t since = -1;
    bool catchUp = false;
    // The clock is not moved first, as a catch-up is due at once.
    EXPECT_EQ(started->recovery.TakeDuePass(&since, &catchUp), c.catchUp) << c.what;
    if (c.catchUp) {
      EXPECT_TRUE(catchUp) << c.what;
      EXPECT_EQ(since, c.since) << c.what;
    }
    const std::string message = "状态文件“" + dir.drive("Config\\LastComplete.txt") +
                                "”无法读取或内容无效，补查时将检查全部脚本文件！";
    EXPECT_EQ(Count(console.text, message), c.damaged ? 1u : 0u) << c.what << console.text;
  }
  // A record that cannot be read at all: a directory in its place.
  std::filesystem::remove(dir.hostPath(kStateFile));
  std::filesystem::create_directories(dir.hostPath(kStateFile));
  std::unique_ptr<MonitorProgram> started(new MonitorProgram(clock));
  started->executableDirectory = program->executableDirectory;
  StartCatchUp(services, *started);
  int64_t since = -1;
  EXPECT_TRUE(started->recovery.TakeDuePass(&since));
  EXPECT_EQ(since, 0);
}

}  // namespace
