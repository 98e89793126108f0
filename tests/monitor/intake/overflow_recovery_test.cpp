#include "monitor/intake/overflow_recovery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "config/monitor_configuration.h"
#include "platform/code_page.h"
#include "tests/support/test_support.h"

namespace {

TEST(OverflowRecoverySchedule, LossesWidenThePendingPassWhichRunsAtMostOnceAMinute) {
  FakeClock clock;
  OverflowRecovery recovery(clock);
  int64_t since = -1;
  EXPECT_FALSE(recovery.TakeDuePass(&since)) << "nothing lost";

  EXPECT_EQ(recovery.NoteLost(1000), 1u);
  EXPECT_EQ(recovery.NoteLost(900), 2u);  // another tree, known complete since earlier
  EXPECT_EQ(recovery.NoteLost(1200), 3u);
  ASSERT_TRUE(recovery.TakeDuePass(&since));
  EXPECT_EQ(since, 900 - OverflowRecovery::kMarginSeconds) << "the earliest of the waiting losses";
  EXPECT_FALSE(recovery.TakeDuePass(&since)) << "taken once";
  recovery.PassEnded();

  // A loss right after a pass waits for the minute, and is not dropped meanwhile.
  recovery.NoteLost(2000);
  clock.tick += OverflowRecovery::kMinPassIntervalMs - 1;
  EXPECT_FALSE(recovery.TakeDuePass(&since));
  recovery.NoteLost(1500);
  clock.tick += 1;
  ASSERT_TRUE(recovery.TakeDuePass(&since));
  EXPECT_EQ(since, 1500 - OverflowRecovery::kMarginSeconds);

  // Before the first whole read nothing is known: every file counts.
  OverflowRecovery fresh(clock);
  fresh.NoteLost(0);
  ASSERT_TRUE(fresh.TakeDuePass(&since));
  EXPECT_EQ(since, 0);
}

TEST(OverflowRecoverySchedule, LossesAreReportedAtOnceThenAtMostOnceAMinuteWithTheirCount) {
  FakeClock clock;
  OverflowRecovery recovery(clock);
  uint32_t losses = 0;
  EXPECT_FALSE(recovery.TakeLossReport(&losses)) << "nothing lost";
  recovery.NoteLost(1000);
  ASSERT_TRUE(recovery.TakeLossReport(&losses));
  EXPECT_EQ(losses, 1u);
  for (int i = 0; i < 50; ++i) recovery.NoteLost(1000);  // a burst that keeps overflowing
  EXPECT_FALSE(recovery.TakeLossReport(&losses));
  clock.tick += OverflowRecovery::kMinPassIntervalMs;
  ASSERT_TRUE(recovery.TakeLossReport(&losses));
  EXPECT_EQ(losses, 51u);
  clock.tick += OverflowRecovery::kMinPassIntervalMs;
  EXPECT_FALSE(recovery.TakeLossReport(&losses)) << "nothing new since the last report";
}

TEST(OverflowRecoverySchedule, ACatchUpIsDueAtOnceIsNoLossAndGoesBeforeAWaitingLoss) {
  FakeClock clock;
  OverflowRecovery recovery(clock);
  EXPECT_TRUE(recovery.Idle());
  recovery.NoteLost(1000);
  int64_t since = -1;
  bool catchUp = true;
  ASSERT_TRUE(recovery.TakeDuePass(&since, &catchUp));
  EXPECT_FALSE(catchUp);
  EXPECT_FALSE(recovery.Idle()) << "running";
  recovery.PassEnded();
  EXPECT_TRUE(recovery.Idle());

  // Right after a pass, and a loss waiting for its minute: the catch-up is not held back.
  recovery.NoteLost(2000);
  recovery.RequestCatchUp(700);
  recovery.RequestCatchUp(500);
  recovery.RequestCatchUp(900);
  ASSERT_TRUE(recovery.TakeDuePass(&since, &catchUp));
  EXPECT_TRUE(catchUp);
  EXPECT_EQ(since, 500) << "the earliest asked for, no margin taken off";
  // Cut short by a stop: owed again, from where it started.
  recovery.PassEnded(/*finished=*/false);
  EXPECT_FALSE(recovery.Idle());
  ASSERT_TRUE(recovery.TakeDuePass(&since, &catchUp));
  EXPECT_TRUE(catchUp);
  EXPECT_EQ(since, 500);
  recovery.PassEnded();
  EXPECT_FALSE(recovery.TakeDuePass(&since)) << "the loss still waits for its minute";
  EXPECT_FALSE(recovery.Idle());
  clock.tick += OverflowRecovery::kMinPassIntervalMs;
  ASSERT_TRUE(recovery.TakeDuePass(&since, &catchUp));
  EXPECT_FALSE(catchUp);
  EXPECT_EQ(since, 2000 - OverflowRecovery::kMarginSeconds);
  recovery.PassEnded();
  EXPECT_TRUE(recovery.Idle());

  uint32_t losses = 0;
  ASSERT_TRUE(recovery.TakeLossReport(&losses));
  EXPECT_EQ(losses, 2u) << "the catch-ups are no losses";
}

// A real tree, the real classification: what a lost batch of changes would have queued.
class RequeueTest : public ::testing::Test {
 protected:
  TempDir dir;
  FakeClock clock;
  std::unique_ptr<MonitorConfiguration> config = std::make_unique<MonitorConfiguration>();
  Statistics statistics;
  std::unique_ptr<HandledFileTable> handled = std::make_unique<HandledFileTable>(clock);
  std::unique_ptr<ChangeEventTable> events = std::make_unique<ChangeEventTable>(clock);
  IntakeContext context{*config, statistics, *handled, *events};
  // Static storage in the Monitor (2 MB buffers); on the heap here, never touched.
  std::unique_ptr<WatchTable> watches{new WatchTable};
  std::atomic<bool> stop{false};

  void SetUp() override {
    dir.write("app/Config/FmRepScript.txt", ".php\r\n");
    dir.write("app/Config/FMRepExDir.txt", dir.drive("site\\skip") + "\r\n");
    ASSERT_EQ(LoadMonitorConfiguration(clock, dir.drive("app") + "\\",
                                       dir.drive("app\\qodFileRepHelper.ini"), config.get()),
              1);
    dir.write("site/a.php", "x");
    dir.write("site/readme.txt", "x");
    dir.write("site/deep/er/b.php", "x");
    dir.write("site/skip/c.php", "x");
    std::filesystem::create_directories(dir.hostPath("other"));
    dir.write("other/d.php", "x");
    std::filesystem::create_symlink(dir.hostPath("other"), dir.hostPath("site/link"));
    const std::u16string root = plat::GbkToWide("\\\\?\\" + dir.drive("site"));
    std::copy(root.begin(), root.end(), watches->Record(0).path);
    watches->Record(0).path[root.size()] = u'\0';
    watches->count = 1;
  }
  std::vector<std::u16string> Queued() {
    std::vector<std::u16string> paths;
    std::u16string path;
    while (events->TakeDueChangeEvent(0, &path)) paths.push_back(path);
    std::sort(paths.begin(), paths.end());
    return paths;
  }
  std::u16string Long(const std::string& relative) {
    return plat::GbkToWide("\\\\?\\" + dir.drive(relative));
  }
};

TEST_F(RequeueTest, ListedFilesChangedSinceTheLossAreQueuedOnceExcludedAndLinkedOnesNot) {
  // The files were just written: a loss known complete up to a minute ago finds all of them.
  const int64_t now = std::time(nullptr);
  EXPECT_EQ(RequeueChangedFiles(context, *watches, now - 60, stop), 3u)
      << "a.php, readme.txt and deep/er/b.php; the excluded directory is not entered";
  EXPECT_EQ(Queued(), (std::vector<std::u16string>{Long("site\\a.php"),
                                                   Long("site\\deep\\er\\b.php")}));

  // Files whose status last changed before the moment searched from stay where they are.
  EXPECT_EQ(RequeueChangedFiles(context, *watches, now + 60, stop), 3u);
  EXPECT_EQ(Queued(), std::vector<std::u16string>{});
}

}  // namespace
