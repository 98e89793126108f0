/*
 * Writes small files into a temporary directory, scans them with ScanAndCleanFile and checks the
 * file left behind, the console line, the replacement log and the memory of handled files. All
 * scans of one test share the fixture's state, so counts and remembered files carry over from one
 * scan to the next, while the pattern set is built anew for each. Tests that look at the output of
 * a single scan therefore clear the console text first. The last test calls the backup functions
 * directly, without a scan.
 */
#include "monitor/cleaning/file_scan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "monitor/cleaning/backup_copy.h"
#include "platform/code_page.h"
#include "tests/monitor/cleaning/cleaning_state.h"
#include "tests/support/test_labels.h"
#include "tests/support/test_support.h"

namespace {

class FileScanTest : public ::testing::Test {
 protected:
  TempDir dir;
  CleaningState state;

  void SetUp() override { state.executableDirectory = dir.drive("app") + "\\"; }
  std::u16string LongPath(const std::string& relative) {
    return plat::GbkToWide("\\\\?\\" + dir.drive(relative));
  }
  // Returns the scan's own result, which does not tell whether anything was removed: the tests get
  // 1 also for a file with zero bytes, one already handled and one that could not be written, and
  // 0 for a missing, empty or too large file, a directory or a link.
  int Scan(const std::string& relative, const std::vector<std::string>& patterns) {
    CleaningPatterns set(patterns);
    CleaningContext context = state.Context(set);
    return ScanAndCleanFile(state.services, context, LongPath(relative));
  }
};

QOD_LABELS(FileScanTest, "threads");
TEST_F(FileScanTest, PatternsApplyInListOrderAndNothingListedStays) {
  // In the first case "abcd" loses "bc", the "ad" this brings together goes next, and the count is
  // 2. A file with nothing left is expected to hold a single line end, and "EVIL" stays because
  // matching respects case.
  const struct {
    const char* content;
    std::vector<std::string> patterns;
    const char* result;
    const char* ending;
  } cases[] = {
      {"abcd", {"bc", "ad"}, "\r\n", " √，替换 2 处，用时 0 ms"},
      // The listed order leaves "ad" behind; no listed pattern may stay, so it goes too.
      {"abcd", {"ad", "bc"}, "\r\n", " √，替换 2 处，用时 0 ms"},
      {"aabb", {"ab"}, "\r\n", " √，替换 2 处，用时 0 ms"},  // the removal made a new "ab"
      {"EVIL evil", {"evil"}, "EVIL ", " √，替换 1 处，用时 0 ms"},
      {"clean text", {"evil"}, "clean text", " √，用时 0 ms"},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string name = "f" + std::to_string(n++) + ".php";
    dir.write(name, c.content);
    // Leaves only this file's line in the text, so the search for " ..." below cannot stop at an
    // earlier one.
    state.console.text.clear();
    EXPECT_EQ(Scan(name, c.patterns), 1) << c.content;
    EXPECT_EQ(dir.read(name), c.result) << c.content;
    EXPECT_EQ(state.console.text.substr(state.console.text.find(" ...") + 4), c.ending) << c.content;
  }
  EXPECT_EQ(state.statistics.searched, 5u);
  // Counts files, not removals: four of the five files changed, though 2 + 2 + 2 + 1 = 7 patterns
  // were taken out.
  EXPECT_EQ(state.statistics.replaced, 4u);
  std::string log = state.replacementLog.buffer;
  EXPECT_NE(log.find("1\t2025-12-06 05:46:40\t成功\t2\t" + dir.drive("f0.php") + "\r\n"), std::string::npos)
      << log;
}

TEST_F(FileScanTest, FilesLeftAloneWithoutOutput) {
  state.maxFileSize = 1000;
  dir.write("max.php", std::string(1000, 'x'));
  dir.write("empty.php", "");
  // The explicit length keeps the part after the NUL: 4 + 1 + 4 = 9 bytes.
  dir.write("zero.php", std::string("evil\0evil", 9));
  std::string database("\x00\x01\x00\x00Standard Jet DB\x00\x01\x00\x00", 23);
  state.maxFileSize = 5242880;
  dir.write("big.mdb.php", database + std::string(81920, 'e'));
  dir.write("small.mdb.php", database + std::string(1000, 'e'));
  std::filesystem::create_directories(dir.hostPath("dir.php"));
  std::filesystem::create_symlink(dir.hostPath("max.php"), dir.hostPath("link.php"));

  state.maxFileSize = 1000;
  EXPECT_EQ(Scan("max.php", {"x"}), 0) << "a file of the maximum size is too large";
  // The link's target has 1000 bytes, so with a limit of 1001 its size is no reason to refuse it,
  // and the 0 can only come from the link.
  state.maxFileSize = 1001;
  EXPECT_EQ(Scan("link.php", {"x"}), 0) << "a link is never read";
  state.maxFileSize = 5242880;
  EXPECT_EQ(Scan("empty.php", {"x"}), 0);
  EXPECT_EQ(Scan("dir.php", {"x"}), 0);
  EXPECT_EQ(Scan("zero.php", {"evil"}), 1);
  EXPECT_EQ(Scan("big.mdb.php", {"eee"}), 1);
  EXPECT_EQ(Scan("small.mdb.php", {"eee"}), 1) << "ended by its zero bytes";
  EXPECT_EQ(Scan("missing.php", {"x"}), 0);
  EXPECT_EQ(state.console.text, "") << "none of these prints a line";
  EXPECT_EQ(dir.read("zero.php"), std::string("evil\0evil", 9));
  EXPECT_TRUE(state.handled->IsRecentlyHandled(LongPath("big.mdb.php"), 0))
      << "the database is remembered";
  // Both files carry the database header, but only the big one is remembered.
  EXPECT_FALSE(state.handled->IsRecentlyHandled(LongPath("small.mdb.php"), 0));

  // Comes after the check for empty output, because this scan finds patterns and so prints a line.
  state.maxFileSize = 1001;
  EXPECT_EQ(Scan("max.php", {"x"}), 1) << "one byte below the maximum is scanned";
}

TEST_F(FileScanTest, OwnRewriteIsNotScannedAgainButTheNextChangeIs) {
  dir.write("a.php", "keep<evil>");
  EXPECT_EQ(Scan("a.php", {"<evil>"}), 1);
  state.console.text.clear();
  // The result is 1 again although nothing is done; only the empty console shows that the file was
  // passed over.
  EXPECT_EQ(Scan("a.php", {"<evil>"}), 1);
  EXPECT_EQ(state.console.text, "") << "the file is as the Monitor left it";
  // The same path with other content must be scanned again, so remembering the path alone would
  // not do.
  dir.write("a.php", "keep<evil>again");
  EXPECT_EQ(Scan("a.php", {"<evil>"}), 1);
  EXPECT_EQ(dir.read("a.php"), "keepagain");
}

TEST_F(FileScanTest, ReinfectionOfTheCleanedSizeIsCleanedAgain) {
  // "<ev>" is as long as the "page" the Monitor left: only the identity tells them apart.
  dir.write("b.php", "page<ev>");
  EXPECT_EQ(Scan("b.php", {"<ev>"}), 1);
  // The rest means something only if exactly these 4 bytes are left, the length of "<ev>".
  ASSERT_EQ(dir.read("b.php"), "page");
  // File times have the resolution of the kernel's clock tick; a later tick is what any real
  // re-infection has.
  usleep(20000);
  {
    // The stream closes at the end of the inner block, which puts the bytes into the file before
    // the scan reads it.
    std::ofstream rewrite(dir.hostPath("b.php"), std::ios::binary | std::ios::trunc);
    rewrite << "<ev>";  // written in place: same inode, same size
  }
  state.console.text.clear();
  EXPECT_EQ(Scan("b.php", {"<ev>"}), 1);
  EXPECT_NE(state.console.text.find("替换 1 处"), std::string::npos) << state.console.text;
  EXPECT_EQ(dir.read("b.php"), "\r\n");
}

TEST_F(FileScanTest, ReadOnlyFileIsNotWrittenAndLoggedAsFailed) {
  dir.write("ro.php", "x<evil>");
  chmod(dir.hostPath("ro.php").c_str(), 0444);
  // The pattern is found and counted, and only the write fails, so both the console and the log
  // report 1 removal along with the failure.
  EXPECT_EQ(Scan("ro.php", {"<evil>"}), 1);
  EXPECT_EQ(dir.read("ro.php"), "x<evil>");
  EXPECT_NE(state.console.text.find(" ×，替换 1 处，但写入文件失败，用时 0 ms"), std::string::npos);
  EXPECT_NE(state.replacementLog.buffer.find("\t失败\t1\t"), std::string::npos);
  EXPECT_FALSE(state.handled->IsRecentlyHandled(LongPath("ro.php"), 7)) << "retried next time";
}

TEST_F(FileScanTest, BackupKeepsTheFirstStateOfTheDayInPrivateDirectories) {
  // The drive root here is "/": the backup tree of a temporary file lies below /__repfile_backup.
  dir.write("site/b.php", "one<evil>");
  std::u16string path = LongPath("site/b.php");
  std::string backup = "/__repfile_backup/2025-12-06" + dir.hostPath("site/b.php");
  // The backup tree lies outside the temporary directory, so a copy left by an earlier run would
  // make the first MakeBackupCopy answer kExists.
  std::filesystem::remove(backup);
  const std::u16string target = BackupCopyPath(state.clock, path);
  plat::FileIdentity identity;
  ASSERT_EQ(plat::QueryEntry(path, &identity), plat::EntryKind::kFile);
  EXPECT_EQ(MakeBackupCopy(path, identity, target), plat::BackupError::kNone);
  dir.write("site/b.php", "two<evil>");
  // The write above changed the file, so its identity is read again before the second copy is
  // tried.
  ASSERT_EQ(plat::QueryEntry(path, &identity), plat::EntryKind::kFile);
  // The target depends on the day and the path, so a second copy on the same day meets the first
  // one and must leave it as it is.
  EXPECT_EQ(MakeBackupCopy(path, identity, target), plat::BackupError::kExists);
  std::ifstream in(backup, std::ios::binary);
  std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(saved, "one<evil>");
  struct stat st;
  ASSERT_EQ(stat(backup.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: the owner alone may read the
  // copy or enter its directory.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(std::filesystem::path(backup).parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Removes only what lies below this test's own temporary path, leaving other backups of the same
  // day in place.
  std::filesystem::remove_all("/__repfile_backup/2025-12-06" + dir.host());
}

}  // namespace
