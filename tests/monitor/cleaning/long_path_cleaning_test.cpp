// Cleaning a file whose host path is longer than PATH_MAX: read, backed up into a backup tree
// just as deep, and rewritten.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "monitor/cleaning/backup_copy.h"
#include "monitor/cleaning/file_scan.h"
#include "tests/monitor/cleaning/cleaning_state.h"
#include "tests/platform/deep_tree.h"
#include "tests/support/test_labels.h"

namespace {

// The backup folder of the test clock's day for drive C:, which the default table maps to "/".
const std::string kBackupDay = "/__repfile_backup/2025-12-06";

class LongPathCleaningTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(deep.host().size(), 5000u);
    state.executableDirectory = deep.dir.drive("app") + "\\";
  }
  void TearDown() override {
    const std::filesystem::path temp(deep.dir.host());
    const int parent = OpenByLevels(kBackupDay + temp.parent_path().string());
    if (parent >= 0) {
      RemoveTreeAt(parent, temp.filename());
      close(parent);
    }
  }
  int Scan(const std::string& name) {
    CleaningContext context = state.Context(patterns);
    return ScanAndCleanFile(state.services, context, deep.drive(name));
  }

  DeepTree deep{5200, "x.php"};
  CleaningState state;
  CleaningPatterns patterns{std::vector<std::string>{"<evil>"}};
};

QOD_LABELS(LongPathCleaningTest, "threads");
TEST_F(LongPathCleaningTest, FileIsBackedUpAndCleaned) {
  deep.Write("x.php", "keep<evil>");
  EXPECT_EQ(Scan("x.php"), 1);
  EXPECT_EQ(deep.Read("x.php"), "keep");
  EXPECT_NE(state.console.text.find(" √，替换 1 处"), std::string::npos) << state.console.text;
  EXPECT_NE(state.replacementLog.buffer.find("\t成功\t1\t" + deep.dir.drive()), std::string::npos);

  const int backup = OpenByLevels(kBackupDay + deep.host());
  ASSERT_GE(backup, 0) << "every level of the backup tree was made";
  struct stat st;
  ASSERT_EQ(fstat(backup, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(ReadAt(backup, "x.php"), "keep<evil>");
  ASSERT_EQ(fstatat(backup, "x.php", &st, 0), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The day's first copy stays when the file is infected again.
  deep.Write("x.php", "again<evil>");
  EXPECT_EQ(Scan("x.php"), 1);
  EXPECT_EQ(deep.Read("x.php"), "again");
  EXPECT_EQ(ReadAt(backup, "x.php"), "keep<evil>");
  close(backup);
}

TEST_F(LongPathCleaningTest, LinkDeepInTheBackupTreeLeavesTheFileAsItWas) {
  deep.Write("x.php", "keep<evil>");
  ASSERT_EQ(Scan("x.php"), 1);
  // The backup's own directory becomes a link to a directory outside the tree.
  const std::filesystem::path bottom(kBackupDay + deep.host());
  const int parent = OpenByLevels(bottom.parent_path());
  ASSERT_GE(parent, 0);
  RemoveTreeAt(parent, bottom.filename());
  const std::string elsewhere = deep.dir.hostPath("elsewhere");
  ASSERT_EQ(symlinkat(elsewhere.c_str(), parent, bottom.filename().c_str()), 0);
  std::filesystem::create_directories(elsewhere);

  deep.Write("y.php", "more<evil>");
  state.console.text.clear();
  EXPECT_EQ(Scan("y.php"), 1);
  EXPECT_EQ(deep.Read("y.php"), "more<evil>") << "no rewrite without a backup";
  EXPECT_NE(state.console.text.find(" ×，备份失败（备份路径中有链接或不是目录的文件），文件未修改"),
            std::string::npos)
      << state.console.text;
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));

  // Without the link the next try makes the directory, the copy, and cleans.
  ASSERT_EQ(unlinkat(parent, bottom.filename().c_str(), 0), 0);
  close(parent);
  EXPECT_EQ(Scan("y.php"), 1);
  EXPECT_EQ(deep.Read("y.php"), "more");
  const int backup = OpenByLevels(bottom);
  ASSERT_GE(backup, 0);
  EXPECT_EQ(ReadAt(backup, "y.php"), "more<evil>");
  close(backup);
}

}  // namespace
