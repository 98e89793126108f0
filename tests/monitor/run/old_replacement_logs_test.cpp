/*
 * Checks which replacement logs are deleted by age and name. Age runs from the creation time the
 * file system reports, not from the date in the name, so the test reads that time from a real file
 * and sets the fake clock around it. The return value is 1 even when nothing is deleted, so only
 * the files left on disk show the effect.
 */
#include "monitor/run/old_replacement_logs.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/code_page.h"
#include "platform/file_system.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

TEST(DeleteOldReplacementLogs, DeletesFilesOfTheNameThatReachedTheAge) {
  TempDir dir;
  dir.write("Log/RepLog_2026-12-01_10.txt", "old");
  // As new as the file to be deleted, so only its name can keep it.
  dir.write("Log/RepLog_1999-01-01_10.txt", "not ours");
  dir.write("Log/RepLog_2026-12-01_10.log", "not ours");
  dir.write("Log/other.txt", "x");
  dir.write("__qodFileRepHelper.log", "run log");
  fs::create_directories(dir.hostPath("Log/RepLog_2026-dir.txt"));

  int64_t created = 0;
  ASSERT_TRUE(plat::FileCreationTime(plat::GbkToWide(dir.drive("Log/RepLog_2026-12-01_10.txt")),
                                     &created));
  FakeClock clock;
  std::string exeDir = dir.drive() + "\\";

  // Whole days count: 82800 s / 86400 is 0, below the limit of 1.
  clock.now = created + 23 * 3600;
  EXPECT_EQ(DeleteOldReplacementLogs(clock, 1, exeDir), 1);
  EXPECT_TRUE(fs::exists(dir.hostPath("Log/RepLog_2026-12-01_10.txt"))) << "23 hours is day 0";

  // The age is negative here and must not turn into a huge unsigned number.
  clock.now = created - 5 * 86400;
  EXPECT_EQ(DeleteOldReplacementLogs(clock, 1, exeDir), 1);
  EXPECT_TRUE(fs::exists(dir.hostPath("Log/RepLog_2026-12-01_10.txt"))) << "future never deletes";

  // 86400 s is exactly one day, and reaching the limit is enough.
  clock.now = created + 24 * 3600;
  EXPECT_EQ(DeleteOldReplacementLogs(clock, 1, exeDir), 1);
  EXPECT_FALSE(fs::exists(dir.hostPath("Log/RepLog_2026-12-01_10.txt")));
  EXPECT_TRUE(fs::exists(dir.hostPath("Log/RepLog_1999-01-01_10.txt")));
  EXPECT_TRUE(fs::exists(dir.hostPath("Log/RepLog_2026-12-01_10.log")));
  EXPECT_TRUE(fs::exists(dir.hostPath("Log/other.txt")));
  EXPECT_TRUE(fs::is_directory(dir.hostPath("Log/RepLog_2026-dir.txt")));
  EXPECT_TRUE(fs::exists(dir.hostPath("__qodFileRepHelper.log")));
}

TEST(DeleteOldReplacementLogs, MissingLogDirectoryIsNoError) {
  TempDir dir;
  FakeClock clock;
  EXPECT_EQ(DeleteOldReplacementLogs(clock, 30, dir.drive() + "\\"), 1);
}
