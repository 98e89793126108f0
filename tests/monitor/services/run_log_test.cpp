/*
 * Checks the exact bytes of the run log and the directories made for it, inside a temporary
 * directory reached through a drive letter. The fixture's fake clock fixes the time in each line
 * and counts pauses instead of waiting, so its cases run at once. The sharing cases hold the log
 * open elsewhere: one uses the system clock so that the holder really lets go, the other the fake
 * clock so that the attempts run out first.
 */
#include "monitor/services/run_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "common/directory_path.h"
#include "tests/support/test_support.h"

namespace {

class RunLogTest : public ::testing::Test {
 protected:
  TempDir dir;
  FakeClock clock;
  std::string exeDir() const { return dir.drive() + "\\"; }
  // Hands back the writer's own result: 1 for a line written, 0 for one refused.
  int Write(const std::string& text, uint64_t limit = kRunLogLimit,
            const std::string& sub = "") {
    return WriteLogLine(clock, exeDir(), text, sub, kRunLogFileName, limit);
  }
};

TEST_F(RunLogTest, LineIsTimeStampedGbkWithCrLf) {
  EXPECT_EQ(Write("启动"), 1);
  EXPECT_EQ(Write("second"), 1);
  // 1765000000 is 2025-12-06 05:46:40 UTC; the fake clock's local time is UTC.
  EXPECT_EQ(dir.read("__qodFileRepHelper.log"),
            "2025-12-06 05:46:40 - 启动\r\n2025-12-06 05:46:40 - second\r\n");
}

TEST_F(RunLogTest, RejectsWhatItCannotWrite) {
  EXPECT_EQ(Write(""), 0);
  EXPECT_EQ(WriteLogLine(clock, "C:\\", "x", "", kRunLogFileName, kRunLogLimit), 0);
  EXPECT_EQ(WriteLogLine(clock, exeDir(), "x", "", "", kRunLogLimit), 0);
  EXPECT_FALSE(std::filesystem::exists(dir.hostPath("__qodFileRepHelper.log")));
}

struct SizeCase {
  uint64_t existing;
  uint64_t limit;
  bool emptied;
};

TEST_F(RunLogTest, FileOverTheLimitStartsAgain) {
  const SizeCase cases[] = {
      {1048576, kRunLogLimit, false},     // at the limit: kept
      {1048577, kRunLogLimit, true},      // beyond it: emptied first
      {1048577, 104857600, true},         // 100 MB is out of range: 1 MB is used
      {1048577, 10485760, false},         // 10 MB is used as given
      {1048577, 1000, true},              // below 1 MB: 1 MB is used
  };
  for (const SizeCase& c : cases) {
    // Rewritten for each case, so the size left by the case before does not count.
    dir.write("__qodFileRepHelper.log", std::string(c.existing, 'x'));
    ASSERT_EQ(Write("line", c.limit), 1);
    uint64_t size = std::filesystem::file_size(dir.hostPath("__qodFileRepHelper.log"));
    // The time stamp takes 19 bytes and " - " 3, then "line" 4 and CR LF 2: 28 in all. A file kept
    // at 1048576 bytes therefore ends at 1048604.
    uint64_t line = 22 + 4 + 2;
    EXPECT_EQ(size, c.emptied ? line : c.existing + line) << c.existing << " / " << c.limit;
  }
}

TEST_F(RunLogTest, MissingSubDirectoryLevelsAreCreated) {
  EXPECT_EQ(Write("deep", kRunLogLimit, "a\\b"), 1);
  EXPECT_EQ(dir.read("a/b/__qodFileRepHelper.log").substr(22), "deep\r\n");
  EXPECT_EQ(clock.slept, 0u) << "each level is made inside the one made before it, at once";
}

TEST(MakeDirectoryPath, CreatesEachLevel) {
  TempDir dir;
  EXPECT_EQ(MakeDirectoryPath(dir.drive() + "\\x\\\\y\\"), 1);
  EXPECT_TRUE(std::filesystem::is_directory(dir.hostPath("x/y")));
  EXPECT_EQ(MakeDirectoryPath(dir.drive() + "\\x\\y"), 1) << "existing levels are fine";

  dir.write("file", "f");
  // A plain file in the middle of the path cannot hold a further level.
  EXPECT_EQ(MakeDirectoryPath(dir.drive() + "\\file\\sub"), 0);
  EXPECT_EQ(MakeDirectoryPath("C:\\"), 0);
  EXPECT_EQ(MakeDirectoryPath("\\\\server\\share\\x"), 0);
  EXPECT_EQ(MakeDirectoryPath("relative\\x"), 0);
  EXPECT_EQ(MakeDirectoryPath("Q:\\unmapped\\x"), 0);
}

TEST(RunLogSharing, WaitsForAnotherProcessToLetGo) {
  TempDir dir;
  std::string exeDir = dir.drive() + "\\";
  Holder holder(exeDir + "__qodFileRepHelper.log", 400);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WriteLogLine(plat::SystemClock(), exeDir, "after", "", kRunLogFileName, kRunLogLimit), 1);
  // The clock is read after the holder has begun, so the bound stays 100 ms below its 400.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  EXPECT_EQ(dir.read("__qodFileRepHelper.log").substr(22), "after\r\n");
}

TEST(RunLogSharing, GivesUpAfterThirtyOneAttempts) {
  TempDir dir;
  std::string exeDir = dir.drive() + "\\";
  Holder holder(exeDir + "__qodFileRepHelper.log", 1000);
  FakeClock clock;  // the pauses are counted, not waited
  EXPECT_EQ(WriteLogLine(clock, exeDir, "lost", "", kRunLogFileName, kRunLogLimit), 0);
  // 3100 is 31 pauses of 100, one for each attempt, the last included.
  EXPECT_EQ(clock.slept, 3100u);
  EXPECT_EQ(dir.read("__qodFileRepHelper.log"), "");
}

}  // namespace
