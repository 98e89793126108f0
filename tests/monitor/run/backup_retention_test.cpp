// BackupKeepDays on a real backup tree, on a clock the test sets: which dated folders go, and
// that nothing outside the tree is ever reached.
#include "monitor/run/backup_retention.h"

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <filesystem>
#include <set>

#include "monitor/cleaning/backup_dates.h"
#include "platform/code_page.h"
#include "tests/monitor/cleaning/cleaning_state.h"
#include "tests/support/small_tmpfs.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace {

// The fake clock's today is 2025-12-06.
class BackupRetention : public ::testing::Test {
 protected:
  TempDir dir;
  FakeClock clock;
  RecordingConsole console;
  SilentLog log;
  MonitorServices services{clock, console, log, 1000, nullptr};
  std::string exe;

  void SetUp() override {
    exe = dir.drive("app") + "\\";
    fs::create_directories(dir.hostPath("app/Log"));
  }
  std::u16string Tree() { return plat::GbkToWide("\\\\?\\" + dir.drive("__repfile_backup")); }
  void Folder(const std::string& name) { dir.write("__repfile_backup/" + name + "/www/a.php", "x"); }
  std::set<std::string> Left() {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.hostPath("__repfile_backup"))) {
      names.insert(entry.path().filename());
    }
    return names;
  }
  size_t Prune(uint32_t keepDays) {
    return RemoveExpiredBackupFolders(services, exe, Tree(), keepDays);
  }
};

TEST(BackupDates, OnlyRealDatesSpelledInFullAreFolderNames) {
  int64_t day = -1;
  EXPECT_TRUE(ParseBackupDate("1970-01-01", &day));
  EXPECT_EQ(day, 0);
  EXPECT_TRUE(ParseBackupDate("2024-02-29", &day));
  EXPECT_TRUE(ParseBackupDate("2000-02-29", &day));
  int64_t next = -1;
  EXPECT_TRUE(ParseBackupDate("2000-03-01", &next));
  EXPECT_EQ(next - day, 1);
  for (const char* text : {"2025-02-29", "1900-02-29", "2025-04-31", "2025-13-01", "2025-00-10",
                           "2025-01-00", "0000-01-01", "2025-1-05", "2025-01-5", "2025-01-05x",
                           "2025/01/05", "20250105", "notes", "", "+025-01-05"}) {
    EXPECT_FALSE(ParseBackupDate(text, &day)) << text;
  }
}

// Kept: a folder exactly N days old, and every younger one (a date after today included).
TEST_F(BackupRetention, FoldersMoreThanTheSettingsDaysOldGoAndTheRestStay) {
  struct Case {
    uint32_t keepDays;
    std::set<std::string> left;
  };
  const std::set<std::string> all = {"2025-12-07", "2025-12-06", "2025-12-05", "2025-11-29",
                                     "2025-11-28", "2024-02-29"};
  const std::set<std::string> others = {"2025-02-29", "notes", "2025-1-05", "2025-11-28x"};
  for (const Case& c : {Case{7, {"2025-12-07", "2025-12-06", "2025-12-05", "2025-11-29"}},
                        Case{1, {"2025-12-07", "2025-12-06", "2025-12-05"}}, Case{0, all},
                        Case{3650, all}}) {
    SCOPED_TRACE(c.keepDays);
    fs::remove_all(dir.hostPath("__repfile_backup"));
    for (const std::string& name : all) Folder(name);
    for (const std::string& name : others) Folder(name);
    dir.write("__repfile_backup/2020-01-01", "a plain file with a date for a name");
    console.text.clear();
    EXPECT_EQ(Prune(c.keepDays), all.size() - c.left.size());
    std::set<std::string> expected = c.left;
    expected.insert(others.begin(), others.end());
    expected.insert("2020-01-01");
    EXPECT_EQ(Left(), expected);
  }
}

TEST_F(BackupRetention, EachDeletedFolderIsNamedOnTheConsoleAndInTheRunLog) {
  Folder("2025-11-28");
  Folder("2025-11-29");
  EXPECT_EQ(Prune(7), 1u);
  const std::string line = "已删除超过 7 天的备份目录 " + dir.drive("__repfile_backup\\2025-11-28");
  EXPECT_EQ(console.text, "\r\n" + line);
  const std::string runLog = dir.read("app/__qodFileRepHelper.log");
  EXPECT_NE(runLog.find(line), std::string::npos) << runLog;
}

// Links planted in the tree: inside an expired folder, as a dated folder itself, and as the
// tree. Each link goes as a link or stays; what it points to is never touched.
TEST_F(BackupRetention, ALinkInTheTreeIsNeverFollowed) {
  dir.write("outside/www/keep.php", "keep");
  dir.write("outside2/www/keep.php", "keep");
  Folder("2025-01-01");
  fs::create_directory_symlink(dir.hostPath("outside"), dir.hostPath("__repfile_backup/2025-01-01/www/site"));
  fs::create_symlink(dir.hostPath("outside/www/keep.php"),
                     dir.hostPath("__repfile_backup/2025-01-01/www/b.php"));
  fs::create_directory_symlink(dir.hostPath("outside2"), dir.hostPath("__repfile_backup/2025-01-02"));
  EXPECT_EQ(Prune(7), 1u);
  EXPECT_EQ(Left(), std::set<std::string>{"2025-01-02"});
  EXPECT_TRUE(fs::is_symlink(dir.hostPath("__repfile_backup/2025-01-02")));
  EXPECT_EQ(dir.read("outside/www/keep.php"), "keep");
  EXPECT_EQ(dir.read("outside2/www/keep.php"), "keep");

  // The tree itself a link: nothing below it is reached.
  fs::remove_all(dir.hostPath("__repfile_backup"));
  fs::create_directories(dir.hostPath("elsewhere/2025-01-01"));
  fs::create_directory_symlink(dir.hostPath("elsewhere"), dir.hostPath("__repfile_backup"));
  EXPECT_EQ(Prune(7), 0u);
  EXPECT_TRUE(fs::is_directory(dir.hostPath("elsewhere/2025-01-01")));
}

// A file system mounted inside an expired folder: another disk (tmpfs) and a bind mount of this
// one, which has the same device number. Neither is entered; the folder stays around it.
TEST_F(BackupRetention, AMountInsideAnExpiredFolderIsNeverEntered) {
  dir.write("elsewhere/keep.php", "keep");
  for (const bool bind : {false, true}) {
    SCOPED_TRACE(bind ? "bind mount" : "tmpfs");
    Folder("2025-01-01");
    const std::string at = dir.hostPath("__repfile_backup/2025-01-01/www/mnt");
    fs::create_directories(at);
    std::unique_ptr<SmallTmpfs> tmpfs;
    if (bind) {
      if (geteuid() != 0 || mount(dir.hostPath("elsewhere").c_str(), at.c_str(), nullptr, MS_BIND,
                                  nullptr) != 0) {
        GTEST_SKIP() << "mounting needs root";
      }
    } else {
      tmpfs = std::make_unique<SmallTmpfs>(at, 1 << 20);
      if (!tmpfs->mounted()) GTEST_SKIP() << "mounting needs root";
      dir.write("__repfile_backup/2025-01-01/www/mnt/keep.php", "keep");
    }
    EXPECT_EQ(Prune(7), 0u);
    EXPECT_EQ(dir.read("__repfile_backup/2025-01-01/www/mnt/keep.php"), "keep");
    EXPECT_FALSE(fs::exists(dir.hostPath("__repfile_backup/2025-01-01/www/a.php")));
    EXPECT_NE(console.text.find("失败，其中仍有未能删除的内容！"), std::string::npos) << console.text;
    if (bind) umount2(at.c_str(), MNT_DETACH);
    tmpfs.reset();
    console.text.clear();
    EXPECT_EQ(Prune(7), 1u) << "once unmounted it goes";
  }
  EXPECT_EQ(dir.read("elsewhere/keep.php"), "keep");
}

}  // namespace
