// Copies and rewrites staged together: nothing of them has a name until the group is on disk,
// a group dropped leaves every file and folder as it was, and the last checks still hold for
// each file at its rename.
#include "platform/write_group.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/code_page.h"
#include "tests/support/test_labels.h"
#include "tests/support/test_support.h"

namespace {

using plat::BackupError;
using plat::RewriteResult;

// Each test works in its own temporary tree, with a backup folder made before the test body runs.
// A file's identity is taken as soon as it is written and handed to the staging calls as the state
// the caller read, so a later write or removal makes that identity stale. Tests then compare file
// contents and sorted folder listings before and after the group acts.
class WriteGroupTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(dir.hostPath("backup")); }
  std::u16string Drive(const std::string& relative) {
    return plat::GbkToWide("\\\\?\\" + dir.drive(relative));
  }
  // The check inside is not fatal: if the query fails, the test goes on with whatever identity it
  // left.
  plat::FileIdentity Write(const std::string& name, const std::string& bytes) {
    dir.write(name, bytes);
    plat::FileIdentity identity;
    EXPECT_EQ(plat::QueryEntry(Drive(name), &identity), plat::EntryKind::kFile);
    return identity;
  }
  // Lists one level only, folders included, so the root listing holds "backup" too. Sorting is
  // needed because directory iteration has no set order.
  std::vector<std::string> Names(const std::string& relative = "") {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.hostPath(relative))) {
      names.push_back(entry.path().filename());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir dir;
};

QOD_LABELS(WriteGroupTest, "threads");
TEST_F(WriteGroupTest, AGroupDroppedBeforeItsFlushLeavesNothingBehind) {
  const plat::FileIdentity a = Write("a.php", "old a");
  const plat::FileIdentity b = Write("b.php", "old b");
  const std::vector<std::string> before = Names();
  {
    // The inner block ends the group's life before the checks below, so they see what its
    // destructor left.
    plat::WriteGroup group;
    size_t id = 0;
    EXPECT_EQ(group.StageCopy(Drive("a.php"), a, Drive("backup/a.php"), &id), BackupError::kNone);
    EXPECT_EQ(group.StageRewrite(Drive("a.php"), "new a", a, &id), RewriteResult::kDone);
    EXPECT_EQ(group.StageRewrite(Drive("b.php"), "new b", b, &id), RewriteResult::kDone);
    // The id was overwritten by each staging call and now stands for the rewrite of b.php. The
    // copy and the rewrite of a.php are still staged when the group goes.
    group.Abandon(id);
    EXPECT_EQ(group.Commit(id), RewriteResult::kFailed) << "an abandoned rewrite stays abandoned";
  }
  EXPECT_EQ(dir.read("a.php"), "old a");
  EXPECT_EQ(dir.read("b.php"), "old b");
  EXPECT_EQ(Names(), before);
  EXPECT_EQ(Names("backup"), std::vector<std::string>{});
}

TEST_F(WriteGroupTest, CopiesAreNamedWholeAndEachRenameChecksItsFileAgain) {
  const plat::FileIdentity kept = Write("kept.php", "old kept");
  const plat::FileIdentity changed = Write("changed.php", "old changed");
  const plat::FileIdentity gone = Write("gone.php", "old gone");
  dir.write("backup/there.php", "an earlier copy");
  const plat::FileIdentity there = Write("there.php", "old there");

  plat::WriteGroup group;
  size_t copy[3], rewrite[4];
  ASSERT_EQ(group.StageCopy(Drive("kept.php"), kept, Drive("backup/kept.php"), &copy[0]), BackupError::kNone);
  ASSERT_EQ(group.StageCopy(Drive("changed.php"), changed, Drive("backup/changed.php"), &copy[1]),
            BackupError::kNone);
  ASSERT_EQ(group.StageCopy(Drive("gone.php"), gone, Drive("backup/gone.php"), &copy[2]), BackupError::kNone);
  // The name is already taken in the backup folder, so the copy is refused at staging. Reusing the
  // third slot is harmless, as no later line reads it.
  EXPECT_EQ(group.StageCopy(Drive("there.php"), there, Drive("backup/there.php"), &copy[2]),
            BackupError::kExists);
  ASSERT_EQ(group.StageRewrite(Drive("kept.php"), "new kept", kept, &rewrite[0]), RewriteResult::kDone);
  ASSERT_EQ(group.StageRewrite(Drive("changed.php"), "new changed", changed, &rewrite[1]),
            RewriteResult::kDone);
  ASSERT_EQ(group.StageRewrite(Drive("gone.php"), "new gone", gone, &rewrite[2]), RewriteResult::kDone);
  // A refused copy does not block a rewrite of the same file: this one is staged and later
  // commits.
  ASSERT_EQ(group.StageRewrite(Drive("there.php"), "new there", there, &rewrite[3]), RewriteResult::kDone);
  EXPECT_EQ(Names("backup"), std::vector<std::string>{"there.php"}) << "no name before the flush";
  EXPECT_EQ(group.CopyResult(copy[0]), BackupError::kOther) << "not on disk yet";

  // This step gives the copies their names; each rewrite still waits for its own commit.
  group.MakeDurable();
  EXPECT_EQ(group.CopyResult(copy[0]), BackupError::kNone);
  EXPECT_EQ(dir.read("backup/kept.php"), "old kept");
  EXPECT_EQ(dir.read("backup/changed.php"), "old changed");
  EXPECT_EQ(dir.read("kept.php"), "old kept") << "nothing replaced before its commit";

  // Written to between the read and the rename, and removed.
  dir.write("changed.php", "a writer's new content");
  std::filesystem::remove(dir.hostPath("gone.php"));
  EXPECT_EQ(group.Commit(rewrite[0]), RewriteResult::kDone);
  // A changed file and a missing one give the same result, and neither stops the commits after it.
  EXPECT_EQ(group.Commit(rewrite[1]), RewriteResult::kChanged);
  EXPECT_EQ(group.Commit(rewrite[2]), RewriteResult::kChanged);
  EXPECT_EQ(group.Commit(rewrite[3]), RewriteResult::kDone);
  EXPECT_EQ(dir.read("kept.php"), "new kept");
  EXPECT_EQ(dir.read("changed.php"), "a writer's new content");
  EXPECT_FALSE(std::filesystem::exists(dir.hostPath("gone.php")));
  EXPECT_EQ(dir.read("there.php"), "new there");
  EXPECT_EQ(dir.read("backup/there.php"), "an earlier copy");
  // The full listing also shows that no temporary name is left and that gone.php was not created
  // again.
  EXPECT_EQ(Names(), (std::vector<std::string>{"backup", "changed.php", "kept.php", "there.php"}));
}

TEST_F(WriteGroupTest, ACopyOfAFileChangedWhileStagedIsRefused) {
  const plat::FileIdentity read = Write("a.php", "old");
  // The file grows from 3 to 16 bytes, so the identity taken above no longer fits it.
  dir.write("a.php", "newer and longer");
  plat::WriteGroup group;
  size_t id = 0;
  EXPECT_EQ(group.StageCopy(Drive("a.php"), read, Drive("backup/a.php"), &id), BackupError::kChanged);
  EXPECT_EQ(group.StageRewrite(Drive("a.php"), "x", read, &id), RewriteResult::kChanged);
  // With both stagings refused, the flush has nothing to name and the backup folder stays empty.
  group.MakeDurable();
  EXPECT_EQ(Names("backup"), std::vector<std::string>{});
}

TEST_F(WriteGroupTest, AGroupTakesFilesWithinTheDescriptorLimit) {
  // A limit of zero would leave a group unable to take even one file.
  EXPECT_GE(plat::WriteGroup::MaxFiles(), 1u);
  EXPECT_LE(plat::WriteGroup::MaxFiles(), 256u);
}

}  // namespace
