#include "monitor/cleaning/cleaning_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/code_page.h"
#include "platform/process_setup.h"
#include "tests/monitor/cleaning/cleaning_state.h"
#include "tests/support/test_labels.h"
#include "tests/support/test_support.h"

namespace {

QOD_LABELS(CleaningRound, "threads");
// One worker round, stepped by hand: the clock decides what is due, nothing sleeps.
TEST(CleaningRound, TakesOnlyWhatHasBeenQuietAndCleansItInQueueOrder) {
  TempDir dir;
  CleaningState state;
  state.executableDirectory = dir.drive("app") + "\\";
  CleaningPatterns patterns({"<evil>"});
  CleaningContext context = state.Context(patterns);
  auto longPath = [&](const char* name) { return plat::GbkToWide("\\\\?\\" + dir.drive(name)); };

  dir.write("a.php", "a<evil>");
  dir.write("b.php", "b<evil>");
  state.events->QueueChangeEvent(longPath("a.php"));
  state.clock.tick += 1000;
  state.events->QueueChangeEvent(longPath("b.php"));

  state.clock.tick += 1999;  // a.php quiet for 2,999 ms
  EXPECT_EQ(RunCleaningRound(state.services, context), 0u);
  EXPECT_EQ(state.console.text, "");

  state.clock.tick += 1;  // a.php quiet for exactly the quiet period, b.php not yet
  EXPECT_EQ(RunCleaningRound(state.services, context), 1u);
  EXPECT_EQ(dir.read("a.php"), "a");
  EXPECT_EQ(dir.read("b.php"), "b<evil>");

  state.clock.tick += 1000;
  state.events->QueueChangeEvent(longPath("gone.php"));  // vanished before its turn
  state.clock.tick += 3000;
  EXPECT_EQ(RunCleaningRound(state.services, context), 2u);
  EXPECT_EQ(dir.read("b.php"), "b");
  EXPECT_EQ(state.events->PendingCount(), 0u);
  EXPECT_EQ(state.statistics.searched, 2u);
  EXPECT_EQ(state.statistics.replaced, 2u);
  const std::string& console = state.console.text;
  EXPECT_LT(console.find("a.php"), console.find("b.php")) << console;
  EXPECT_EQ(console.find("gone.php"), std::string::npos) << console;
}

// A clock the test moves by hand while the worker runs on its own thread. A wait ends when its
// event is set or the test moves the tick to its end. A wait that has to block notes its end,
// so the test knows the worker sleeps, and until when, before it moves the clock; a wait whose
// event is already set returns at once and notes nothing.
class HandMovedClock : public plat::Clock {
 public:
  std::atomic<uint32_t> tick{1000};
  std::atomic<uint32_t> waitingUntil{0};  // 0: not waiting

  uint32_t TickCount() override { return tick; }
  int64_t Now() override { return 1765000000; }
  bool LocalTime(int64_t seconds, std::tm* out) override {
    time_t t = static_cast<time_t>(seconds);
    return gmtime_r(&t, out) != nullptr;
  }
  void SleepMs(uint32_t ms) override { tick += ms; }
  bool WaitForEvent(plat::WakeEvent& event, uint32_t ms) override {
    if (event.TakeIfSet()) return true;
    const uint32_t end = tick + ms;
    waitingUntil = end;
    for (;;) {
      if (event.WaitRealMs(1)) break;
      if (static_cast<int32_t>(tick - end) >= 0) {
        waitingUntil = 0;
        return false;
      }
    }
    waitingUntil = 0;
    return true;
  }

  // Waits (really) until the worker sleeps until `end`; false after 20 s.
  bool WorkerWaitsUntil(uint32_t end) {
    for (int i = 0; i < 20000 && waitingUntil != end; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return waitingUntil == end;
  }
};

// The worker on its own thread, with the tables on the hand-moved clock.
struct WorkerRun {
  TempDir dir;
  HandMovedClock clock;
  RecordingConsole console;
  SilentLog log;
  MonitorServices services{clock, console, log, 1000, nullptr};
  std::string executableDirectory = dir.drive("app") + "\\";
  Statistics statistics;
  std::unique_ptr<ChangeEventTable> events = std::make_unique<ChangeEventTable>(clock);
  std::unique_ptr<HandledFileTable> handled = std::make_unique<HandledFileTable>(clock);
  ReplacementLogState replacementLog;
  RetryList retries{clock};
  CleaningPatterns patterns{{"<evil>"}};
  CleaningContext context{executableDirectory, 5242880, 3000, patterns, statistics,
                          *handled, *events, replacementLog, retries};
  WorkerFlag flag;
  std::thread worker;

  WorkerRun() {
    plat::InitialiseProcess();  // as the Monitor's start does
    flag.Set(1);
    events->WakeOnArrival(&flag.wake);
    worker = std::thread(CleaningWorker, std::ref(services), std::ref(context), std::ref(flag));
  }
  ~WorkerRun() {
    Stop();
    events->WakeOnArrival(nullptr);
  }
  void Stop() {
    if (!worker.joinable()) return;
    flag.Set(0);
    worker.join();
  }
  std::u16string LongPath(const char* name) {
    return plat::GbkToWide("\\\\?\\" + dir.drive(name));
  }
  // Waits (really) until the worker has cleaned `files` files; false after 20 s. The file
  // itself is not read meanwhile: an open of ours would break the rewrite's lease.
  bool Cleaned(uint32_t files) {
    for (int i = 0; i < 20000; ++i) {
      {
        std::lock_guard<std::mutex> hold(statistics.lock);
        if (statistics.replaced >= files) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
};

QOD_LABELS(CleaningWorker, "threads");
// A file queued a second into the worker's idle wait is cleaned the moment its quiet period
// ends: the worker is woken by its arrival and then sleeps exactly until it is due, where a
// worker looking every 3 seconds would come a second early and then two late.
TEST(CleaningWorker, CleansAFileTheMomentItsQuietPeriodEnds) {
  WorkerRun run;
  ASSERT_TRUE(run.clock.WorkerWaitsUntil(1000 + 3000)) << "idle: one look in 3 seconds";
  run.clock.tick = 2000;
  run.dir.write("a.php", "a<evil>");
  run.events->QueueChangeEvent(run.LongPath("a.php"));
  ASSERT_TRUE(run.clock.WorkerWaitsUntil(2000 + 3000)) << "woken by the arrival";

  run.clock.tick = 4999;
  ASSERT_TRUE(run.clock.WorkerWaitsUntil(5000));
  EXPECT_EQ(run.dir.read("a.php"), "a<evil>") << "not before its quiet period";
  run.clock.tick = 5000;
  ASSERT_TRUE(run.Cleaned(1));
  EXPECT_TRUE(run.clock.WorkerWaitsUntil(5000 + 3000)) << "idle again";
  EXPECT_EQ(run.dir.read("a.php"), "a");
}

// A stop wakes a waiting worker at once: it ends without the clock moving at all.
TEST(CleaningWorker, AStopEndsItsWaitAtOnce) {
  WorkerRun run;
  run.dir.write("b.php", "b<evil>");
  run.events->QueueChangeEvent(run.LongPath("b.php"));
  ASSERT_TRUE(run.clock.WorkerWaitsUntil(1000 + 3000));
  run.Stop();
  EXPECT_EQ(run.clock.tick, 1000u);
  EXPECT_EQ(run.dir.read("b.php"), "b<evil>") << "a stop takes no further file";
  EXPECT_EQ(run.events->PendingCount(), 1u);
}

}  // namespace
