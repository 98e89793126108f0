// /Restore, /Backups and BackupKeepDays through the real binary, on real backup trees.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/md5.h"
#include "tests/e2e/monitor_install.h"
#include "tests/support/test_labels.h"

namespace fs = std::filesystem;

namespace {

// Runs /Restore and /Backups through the real binary on backup trees laid out by hand as
// __repfile_backup/<date>/<path below the drive>. The fixture gives its tests one site file with
// copies of two days, and Verb runs one command to its end. Steps within a test build on each
// other: a restore leaves the replaced content in today's folder, which decides what the next
// restore finds. The last test uses a watching Monitor instead, to check the pruning at its start
// and its treatment of a file restored meanwhile.
const std::string kInjection = "<script src=\"http://spam.example/x.js\"></script>";

MonitorRun Verb(const MonitorInstall& install, const std::vector<std::string>& args) {
  MonitorInstall::Options options;
  options.args = args;
  return install.Run(options);
}

// Lets the expected listings be written with plain \n line ends.
std::string WithoutCr(std::string text) {
  std::erase(text, '\r');
  return text;
}

// The local date `days` days before today, as the backup tree names it.
std::string DaysAgo(int days) {
  const time_t then = time(nullptr) - static_cast<time_t>(days) * 86400;
  std::tm local{};
  localtime_r(&then, &local);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

struct Status {
  uid_t uid;
  gid_t gid;
  mode_t mode;
};

// Uses lstat, so a link would be described itself and not its target. The mask drops the file
// type, which lets the mode be compared with a plain 0640. If the call fails, the test is marked
// as failed and the zeroed fields are returned.
Status StatusOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return {st.st_uid, st.st_gid, st.st_mode & 07777};
}

// A site file with copies of two earlier days, owned by another user with its own mode.
class RestoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteHostFile(file, "current\r\n");
    WriteHostFile(tree + "2026-01-02/www/a.php", "early copy\n");
    // The length is given because the text holds a NUL: 5 + 1 + 4 = 10 bytes. Built from the
    // literal alone it would end at "later", and a restore that cuts at a NUL would go unnoticed.
    WriteHostFile(tree + "2026-01-05/www/a.php", std::string("later\0copy", 10));
    // Giving the file to another user needs root; without it the fixture stops here.
    ASSERT_EQ(chown(file.c_str(), 1234, 2345), 0);
    ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  }
  void ExpectOwnerAndMode() {
    const Status status = StatusOf(file);
    EXPECT_EQ(status.uid, 1234u);
    EXPECT_EQ(status.gid, 2345u);
    EXPECT_EQ(status.mode, 0640u);
  }

  MonitorInstall install;
  // Initialised in the order they stand: `c` needs `install`, `tree` needs `c`, and `todays` needs
  // `tree`.
  const std::string c = install.driveC(), tree = c + "/__repfile_backup/", file = c + "/www/a.php",
                    todays = tree + Today() + "/www/a.php";
};

// The content replaced goes to today's folder, so restoring the newest copy again undoes it.
TEST_F(RestoreTest, PutsADaysCopyBackKeepingOwnerAndModeAndRestoringAgainUndoesIt) {
  MonitorRun run = Verb(install, {"/Restore", "C:\\www\\a.php", "2026-01-02"});
  EXPECT_EQ(run.exitCode, 0) << run.console;
  EXPECT_EQ(ReadHostFile(file), "early copy\n");
  ExpectOwnerAndMode();
  EXPECT_EQ(ReadHostFile(todays), "current\r\n");
  // The kept copy is readable by its owner alone, although the site file has 0640.
  EXPECT_EQ(StatusOf(todays).mode, 0600u);
  EXPECT_NE(run.console.find("文件“C:\\www\\a.php”已恢复为 2026-01-02 的备份（11 字节）"), std::string::npos)
      << run.console;
  ASSERT_EQ(run.systemLog.size(), 1u);
  EXPECT_NE(run.systemLog[0].find("[restored] "), std::string::npos) << run.systemLog[0];
  EXPECT_FALSE(install.Exists("__qodFileRepHelper.log")) << "only failures reach the run log";
  const std::string records = install.ReadFile("Config/Restored.txt");
  // The space before the path and the line end after it make sure the record ends with the whole
  // path.
  EXPECT_NE(records.find(" C:\\www\\a.php\r\n"), std::string::npos) << records;

  // Undone: a Linux path, the verb in other letters, the newest copy (today's).
  run = Verb(install, {"/restore", file});
  EXPECT_EQ(run.exitCode, 0) << run.console;
  EXPECT_EQ(ReadHostFile(file), "current\r\n");
  ExpectOwnerAndMode();
  // The two contents have changed places again: the file holds "current" and today's folder the
  // copy restored before.
  EXPECT_EQ(ReadHostFile(todays), "early copy\n");

  // Today's copy is a third content now: restoring another day would have to overwrite it.
  run = Verb(install, {"/Restore", "C:\\www\\a.php", "2026-01-05"});
  EXPECT_EQ(run.exitCode, 2) << run.console;
  EXPECT_EQ(ReadHostFile(file), "current\r\n");
  EXPECT_EQ(ReadHostFile(todays), "early copy\n");

  // A file that is gone comes back with its directory's owner and mode 0644.
  ASSERT_EQ(chown((c + "/www").c_str(), 1234, 2345), 0);
  fs::remove(file);
  run = Verb(install, {"/Restore", "C:\\www\\a.php", "2026-01-05"});
  // The same restore was refused above. With the file gone there is no current content to keep, so
  // today's copy is not in the way.
  EXPECT_EQ(run.exitCode, 0) << run.console;
  EXPECT_EQ(ReadHostFile(file), std::string("later\0copy", 10));
  const Status created = StatusOf(file);
  EXPECT_EQ(created.uid, 1234u);
  EXPECT_EQ(created.gid, 2345u);
  EXPECT_EQ(created.mode, 0644u);
}

TEST_F(RestoreTest, ErrorsEndWithTwoAndChangeNothing) {
  fs::create_directories(install.root() + "/outside/www");
  WriteHostFile(install.root() + "/outside/www/a.php", "outside");
  // The link leads to a directory that does hold www/a.php, so a copy for 2026-01-04 can be found
  // only by following it.
  fs::create_directory_symlink(install.root() + "/outside", tree + "2026-01-04");
  fs::create_symlink(file, c + "/www/linked.php");
  // With a copy present under the link's name, the refusal must come from the link and not from a
  // missing backup. The copy below linkdir serves the same purpose for a linked directory.
  WriteHostFile(tree + "2026-01-02/www/linked.php", "copy of a link's name");
  fs::create_directory_symlink(c + "/www", c + "/linkdir");
  WriteHostFile(tree + "2026-01-02/linkdir/a.php", "copy below a linked directory");
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  const std::string outside = install.root() + "/outside/www/a.php";
  // The dates fail for different reasons: 2026-02-30 has the right form but is no day of the
  // calendar, while 20260102 is a real day in the wrong form. The path with ".." would lead to the
  // existing a.php if it were resolved, yet it is refused.
  for (const Case& k : std::vector<Case>{
           {{"/Restore", "C:\\www\\none.php"}, "文件“C:\\www\\none.php”没有备份！"},
           {{"/Restore", "C:\\www\\a.php", "2026-01-03"}, "没有 2026-01-03 的备份！"},
           {{"/Restore", "C:\\www\\a.php", "2026-01-04"}, "没有 2026-01-04 的备份！"},
           {{"/Restore", "C:\\www\\a.php", "2026-02-30"}, "日期“2026-02-30”无效"},
           {{"/Restore", "C:\\www\\a.php", "20260102"}, "日期“20260102”无效"},
           {{"/Restore", outside}, "不在 drives.ini 的任何驱动器之内"},
           {{"/Restore", "Q:\\www\\a.php"}, "不在 drives.ini 的任何驱动器之内"},
           {{"/Restore", "C:\\www\\..\\www\\a.php"}, "不是文件路径"},
           {{"/Restore", "C:\\__repfile_backup\\2026-01-02\\www\\a.php"}, "位于备份目录之中"},
           {{"/Restore", "C:\\www\\linked.php"}, "不是普通文件"},
           {{"/Restore", "C:\\linkdir\\a.php"}, "不是普通文件"},
           {{"/Backups", outside}, "不在 drives.ini 的任何驱动器之内"},
       }) {
    SCOPED_TRACE(k.args.back());
    MonitorRun run = Verb(install, k.args);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.console.find(k.says), std::string::npos) << run.console;
    EXPECT_NE(install.ReadFile("__qodFileRepHelper.log").find(k.says), std::string::npos);
  }
  EXPECT_EQ(ReadHostFile(file), "current\r\n");
  ExpectOwnerAndMode();
  EXPECT_TRUE(fs::is_symlink(c + "/www/linked.php"));
  EXPECT_EQ(ReadHostFile(install.root() + "/outside/www/a.php"), "outside");
  // No folder for today means that no refused restore got as far as keeping the current content.
  EXPECT_FALSE(fs::exists(tree + Today()));
  EXPECT_FALSE(install.Exists("Config/Restored.txt"));
}

// A "/" in a drive-form name is a separator to Linux: "C:\\www/../x" would name what the
// checks of "." and ".." were meant to keep out. Neither verb may reach into the backup tree.
TEST_F(RestoreTest, SlashInADriveFormNameAndPathsInTheBackupTreeAreRefused) {
  // What the old checks would have let a restore put over a copy, and over the site's file.
  WriteHostFile(tree + "2026-01-05/__repfile_backup/2026-01-02/www/a.php", "nested");
  WriteHostFile(install.root() + "/outside/a.php", "outside");
  WriteHostFile(tree + "outside/a.php", "copy of outside");
  const std::string slash = "不是文件路径", inTree = "位于备份目录之中";
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  for (const Case& k : std::vector<Case>{
           {{"/Restore", "C:\\www/../www/a.php"}, slash},
           {{"/Restore", "C:\\www/a.php"}, slash},
           {{"/Restore", "C:\\www/../../../../../etc/shadow"}, slash},
           {{"/Restore", "C:\\www/../../outside/a.php"}, slash},
           {{"/Restore", "C:\\www/../__repfile_backup/2026-01-02/www/a.php"}, slash},
           {{"/Backups", "C:\\//"}, slash},
           {{"/Backups", "C:\\/etc/passwd"}, slash},
           {{"/Backups", "C:\\__repfile_backup/2026-01-02/www/a.php"}, slash},
           {{"/Backups", "C:\\__repfile_backup"}, inTree},
           {{"/Restore", "C:\\__REPFILE_BACKUP\\2026-01-02\\www\\a.php"}, inTree},
           {{"/Backups", tree + "2026-01-02/www/a.php"}, inTree},
           {{"/Backups", c + "/www/../__repfile_backup"}, inTree},
       }) {
    SCOPED_TRACE(k.args.back());
    MonitorRun run = Verb(install, k.args);
    EXPECT_EQ(run.exitCode, 2) << run.console;
    EXPECT_NE(run.console.find(k.says), std::string::npos) << run.console;
    EXPECT_NE(install.ReadFile("__qodFileRepHelper.log").find(k.says), std::string::npos);
  }
  EXPECT_EQ(ReadHostFile(file), "current\r\n");
  EXPECT_EQ(ReadHostFile(tree + "2026-01-02/www/a.php"), "early copy\n");
  EXPECT_EQ(ReadHostFile(install.root() + "/outside/a.php"), "outside");
  EXPECT_FALSE(fs::exists(tree + Today()));
  EXPECT_FALSE(install.Exists("Config/Restored.txt"));
}

TEST_F(RestoreTest, BackupsListsEveryDatedCopyNewestFirst) {
  // Equal to the current content, so the listing has to show both verdicts. It is written after
  // the fixture's copies but is expected last, which ties the order to the folder's date and not
  // to the time of writing.
  WriteHostFile(tree + "2025-12-31/www/a.php", "current\r\n");
  // Not backup folders: no real date, or a link.
  WriteHostFile(tree + "old-stuff/www/a.php", "x");
  WriteHostFile(tree + "2026-02-30/www/a.php", "x");
  WriteHostFile(install.root() + "/outside/www/a.php", "outside");
  fs::create_directory_symlink(install.root() + "/outside", tree + "2026-01-09");
  MonitorRun run = Verb(install, {"/BACKUPS", "C:\\www\\a.php"});
  EXPECT_EQ(run.exitCode, 0);
  // The whole output is compared, so a folder listed by mistake would show. The sizes count every
  // byte: 10 with the NUL, 11 with the newline, 9 with the \r\n.
  EXPECT_EQ(WithoutCr(run.console),
            "文件“C:\\www\\a.php”共有 3 份备份（最新的在前）：\n"
            "2026-01-05  10 字节  MD5 " + Md5Hex(std::string("later\0copy", 10)) + "  与当前内容不同\n"
            "2026-01-02  11 字节  MD5 " + Md5Hex("early copy\n") + "  与当前内容不同\n"
            "2025-12-31  9 字节  MD5 " + Md5Hex("current\r\n") + "  与当前内容相同\n");

  fs::remove(file);
  run = Verb(install, {"/Backups", file});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.console.find("2025-12-31  9 字节  MD5 " + Md5Hex("current\r\n") + "  当前文件不存在"),
            std::string::npos) << run.console;

  run = Verb(install, {"/Backups", "C:\\www\\none.php"});
  // Having no backup is a valid answer to a listing and ends with 0, whereas /Restore ends with 2
  // for the same file.
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(WithoutCr(run.console), "文件“C:\\www\\none.php”没有备份。\n");
  EXPECT_FALSE(install.Exists("__qodFileRepHelper.log"));
}

// Another program holds the file open for writing, as an uploader does, until told to append
// its line and close it.
class Writer {
 public:
  Writer(const std::string& hostPath, const std::string& line) {
    std::string program = std::string(QOD_TEST_BIN_DIR) + "/test_file_holder";
    std::string drive = "C:" + hostPath;  // the holder has no drives.ini: C: is the whole tree
    std::replace(drive.begin(), drive.end(), '/', '\\');
    std::string mode = "append", text = line;
    char* argv[] = {program.data(), drive.data(), mode.data(), text.data(), nullptr};
    int input[2], output[2];
    EXPECT_EQ(pipe(input), 0);
    EXPECT_EQ(pipe(output), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    posix_spawn_file_actions_addclose(&actions, input[1]);
    posix_spawn_file_actions_addclose(&actions, output[0]);
    EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(input[0]);
    close(output[1]);
    release_ = input[1];
    char held[5] = {};
    EXPECT_EQ(read(output[0], held, 4), 4);
    close(output[0]);
  }
  ~Writer() { Release(); }
  void Release() {
    if (pid_ <= 0) return;
    close(release_);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
};

std::vector<std::string> FilesBelow(const std::string& directory) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(directory)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// A restore refused because the file is held changes nothing, so the retry after the writer is
// done puts back the copy asked for and keeps what the writer added in the undo copy.
TEST_F(RestoreTest, ARestoreRefusedForAHeldFileChangesNothing) {
  const std::vector<std::string> before = FilesBelow(tree);
  Writer writer(file, "writer's line\n");
  MonitorRun run = Verb(install, {"/Restore", "C:\\www\\a.php", "2026-01-02"});
  EXPECT_EQ(run.exitCode, 2) << run.console;
  EXPECT_NE(run.console.find("正被其他程序使用或改动，未恢复"), std::string::npos) << run.console;
  EXPECT_EQ(FilesBelow(tree), before);
  EXPECT_FALSE(install.Exists("Config/Restored.txt"));

  writer.Release();
  ASSERT_EQ(ReadHostFile(file), "current\r\nwriter's line\n");
  run = Verb(install, {"/Restore", "C:\\www\\a.php", "2026-01-02"});
  EXPECT_EQ(run.exitCode, 0) << run.console;
  EXPECT_EQ(ReadHostFile(file), "early copy\n");
  EXPECT_EQ(ReadHostFile(todays), "current\r\nwriter's line\n");
}

// A sparse file the site's user made: 3 GiB long, a few bytes of data.
void MakeSparse(const std::string& path, uint64_t length, const std::string& tail) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(length)), 0);
  ASSERT_EQ(pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(length - tail.size())),
            static_cast<ssize_t>(tail.size()));
  close(fd);
}

uint64_t AllocatedBytes(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return static_cast<uint64_t>(st.st_blocks) * 512;
}

// The largest resident size any waited-for child had, in bytes.
uint64_t PeakChildResident() {
  struct rusage usage {};
  getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<uint64_t>(usage.ru_maxrss) * 1024;
}

QOD_TEST_LABELS(RestoreTest, SparseFilesStaySmallOnDiskAndInMemory, "bulk");
// Neither verb holds a file in memory, and the undo copy of a sparse file keeps its holes; a
// current file beyond what the Monitor cleans at all is refused.
TEST_F(RestoreTest, SparseFilesStaySmallOnDiskAndInMemory) {
  constexpr uint64_t kGiB = 1ull << 30;
  constexpr uint64_t kBound = 200ull << 20;
  MakeSparse(file, 3 * kGiB + 5, "tail\n");
  MonitorRun run = Verb(install, {"/Backups", "C:\\www\\a.php"});
  EXPECT_EQ(run.exitCode, 0) << run.console;
  EXPECT_NE(run.console.find("2026-01-02  11 字节"), std::string::npos) << run.console;
  EXPECT_LT(PeakChildResident(), kBound);

  run = Verb(install, {"/Restore", "C:\\www\\a.php", "2026-01-02"});
  EXPECT_EQ(run.exitCode, 0) << run.console;
  EXPECT_EQ(ReadHostFile(file), "early copy\n");
  EXPECT_EQ(fs::file_size(todays), 3 * kGiB + 5);
  EXPECT_LT(AllocatedBytes(todays), 1u << 20);
  EXPECT_LT(PeakChildResident(), kBound);

  // Undone: the sparse content comes back as sparse as it was.
  run = Verb(install, {"/Restore", "C:\\www\\a.php"});
  EXPECT_EQ(run.exitCode, 0) << run.console;
  EXPECT_EQ(fs::file_size(file), 3 * kGiB + 5);
  EXPECT_LT(AllocatedBytes(file), 1u << 20);
  EXPECT_LT(PeakChildResident(), kBound);

  MakeSparse(file, 5 * kGiB, "big\n");
  run = Verb(install, {"/Restore", "C:\\www\\a.php", "2026-01-05"});
  EXPECT_EQ(run.exitCode, 2) << run.console;
  EXPECT_NE(run.console.find("大于 4 GiB"), std::string::npos) << run.console;
  EXPECT_EQ(fs::file_size(file), 5 * kGiB);
  EXPECT_LT(PeakChildResident(), kBound);
}

// The record of restored files is bounded for /Restore as for the Monitor: an oversized one is
// started afresh, with a word to the administrator, and the file restored is remembered.
TEST_F(RestoreTest, AnOversizedRecordOfRestoredFilesIsStartedAfresh) {
  std::string records;
  while (records.size() <= (4u << 20)) records += "1 2 3 4 5 6 C:\\www\\" + std::string(200, 'x') + ".php\r\n";
  install.WriteFile("Config/Restored.txt", records);
  MonitorRun run = Verb(install, {"/Restore", "C:\\www\\a.php", "2026-01-02"});
  EXPECT_EQ(run.exitCode, 0) << run.console;
  EXPECT_NE(run.console.find("Config\\Restored.txt 超过 4 MiB"), std::string::npos) << run.console;
  const std::string now = install.ReadFile("Config/Restored.txt");
  EXPECT_LT(now.size(), 4096u);
  EXPECT_NE(now.find(" C:\\www\\a.php\r\n"), std::string::npos) << now;
}

// One watching Monitor: BackupKeepDays prunes the trees of both watched drives at the start, and
// a file put back by /Restore while it watches is left alone until it changes again.
TEST(RestoreWatching, ExpiredFoldersGoAtTheStartAndARestoredFileStaysUntilItChanges) {
  MonitorInstall install;
  const std::string c = install.driveC(), d = install.root() + "/drive-d";
  const std::string expired = DaysAgo(8), kept = DaysAgo(7), older = DaysAgo(30);
  WriteHostFile(c + "/__repfile_backup/" + expired + "/www/old.php", "x");
  WriteHostFile(c + "/__repfile_backup/" + kept + "/www/old.php", "x");
  WriteHostFile(c + "/__repfile_backup/keep-me/www/old.php", "x");
  WriteHostFile(d + "/__repfile_backup/" + older + "/site/old.php", "x");
  WriteHostFile(install.root() + "/outside/keep.php", "keep");
  fs::create_directory_symlink(install.root() + "/outside", d + "/__repfile_backup/" + older + "/site/link");
  fs::create_directories(d + "/site");
  install.WriteDrivesIni("[Drives]\nC=" + c + "\nD=" + d + "\n");
  install.Configure({"C:\\www", "D:\\site"}, {".php"}, {kInjection}, "BackupKeepDays=7\r\n");
  const std::string file = c + "/www/a.php", page = "<?php echo 1; ?>" + kInjection;
  fs::create_directories(c + "/www");
  install.Start({{"/FileRep"}});
  // The deletion runs beside the watching, the drives one after the other.
  ASSERT_TRUE(install.WaitForConsole("已删除超过 7 天的备份目录 D:\\__repfile_backup\\" + older))
      << install.Console();

  const std::string console = install.Console();
  EXPECT_NE(console.find("已删除超过 7 天的备份目录 C:\\__repfile_backup\\" + expired), std::string::npos)
      << console;
  EXPECT_FALSE(fs::exists(c + "/__repfile_backup/" + expired));
  EXPECT_FALSE(fs::exists(d + "/__repfile_backup/" + older));
  EXPECT_TRUE(fs::exists(c + "/__repfile_backup/" + kept));
  EXPECT_TRUE(fs::exists(c + "/__repfile_backup/keep-me"));
  EXPECT_EQ(ReadHostFile(install.root() + "/outside/keep.php"), "keep");
  EXPECT_NE(install.ReadFile("__qodFileRepHelper.log").find("C:\\__repfile_backup\\" + expired),
            std::string::npos);

  WriteHostFile(file, page);
  ASSERT_TRUE(install.WaitForConsole("√，替换 1 处", 30)) << install.Console();
  ASSERT_EQ(ReadHostFile(file), "<?php echo 1; ?>");

  // Beside the watching one: a second program of the same install, as an administrator runs it.
  const int status = std::system(("'" + install.programPath() + "' /Restore 'C:\\www\\a.php' >/dev/null 2>&1").c_str());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_EQ(ReadHostFile(file), page);
  EXPECT_TRUE(install.WaitForConsole("文件 C:\\www\\a.php 是 /Restore 恢复的内容，恢复后未再改动，不作清除", 30))
      << install.Console();
  EXPECT_EQ(ReadHostFile(file), page);

  // Its next real change is cleaned as any other.
  WriteHostFile(file, page + "<p>more</p>");
  bool cleaned = false;
  for (int i = 0; i < 300 && !cleaned; ++i) {
    cleaned = ReadHostFile(file) == "<?php echo 1; ?><p>more</p>";
    if (!cleaned) usleep(100 * 1000);
  }
  EXPECT_TRUE(cleaned) << install.Console();
  EXPECT_EQ(install.Stop().exitCode, 1);
}

// Expired folders of `copies` entries each, `folders` days in a row from `firstDay` days ago
// back. The entries are hard links of one file a folder: each costs the deletion about as much
// as a copy would, and the fixture a single call.
void MakeExpiredFolders(const std::string& tree, int firstDay, int folders, int copies) {
  std::vector<std::thread> makers;
  for (int m = 0; m < 4; ++m) {
    makers.emplace_back([=] {
      for (int f = m; f < folders; f += 4) {
        const std::string www = tree + "/" + DaysAgo(firstDay + f) + "/www";
        WriteHostFile(www + "/0.php", "x");
        for (int c = 1; c < copies; ++c) {
          fs::create_hard_link(www + "/0.php", www + "/" + std::to_string(c) + ".php");
        }
      }
    });
  }
  for (std::thread& maker : makers) maker.join();
}

// A file infected as the Monitor starts is cleaned while a long deletion of expired backups
// goes on beside it, and a stop ends that deletion where it stands.
TEST(RestoreWatching, ExpiredFoldersGoBesideTheCleaningAndAStopInterruptsThem) {
  MonitorInstall install;
  const std::string c = install.driveC(), tree = c + "/__repfile_backup";
    // Enough that the deletion outlasts the quiet period several times over on a fast disk.
  constexpr int kFolders = 5000;
  MakeExpiredFolders(tree, 8, kFolders, 300);
  install.Configure({"C:\\www"}, {".php"}, {kInjection}, "BackupKeepDays=7\r\n");
  fs::create_directories(c + "/www");
  install.Start({{"/FileRep"}});
  ASSERT_TRUE(install.WaitForConsole("开始监控目录")) << install.Console();
  WriteHostFile(c + "/www/a.php", "<?php echo 1; ?>" + kInjection);

  ASSERT_TRUE(install.WaitForConsole("√，替换 1 处", 120)) << install.Console();
  const std::string console = install.Console();
  const std::string deleted = "已删除超过 7 天的备份目录";
  const size_t before = Count(console.substr(0, console.find("√，替换 1 处")), deleted);
  std::printf("%zu of %d folders deleted before the cleaning\n", before, kFolders);
  EXPECT_LT(before, static_cast<size_t>(kFolders)) << "the cleaning waited for the deletion";

  install.Kill(SIGTERM);
  const MonitorRun run = install.Wait(60);
  EXPECT_EQ(run.exitCode, 1) << run.errors;
  size_t left = 0;
  for (const auto& entry : fs::directory_iterator(tree)) left += entry.path().filename() != Today();
  std::printf("%zu folders left at the stop\n", left);
  EXPECT_GT(left, 0u) << "the stop waited for the deletion";
  EXPECT_EQ(Count(run.console, deleted) + left, static_cast<size_t>(kFolders));
  EXPECT_EQ(run.console.find("其中仍有未能删除的内容"), std::string::npos);
}

// The site's user may write a restored file again with bytes of the same size and set its
// modification time back: what the system sets on every write still tells the change, for
// /Scan and for a watching Monitor alike.
TEST(RestoreWatching, ARestoredFileWrittenAgainWithItsTimeSetBackIsCleaned) {
  MonitorInstall install;
  install.Configure({"C:\\www"}, {".php"}, {kInjection});
  const std::string c = install.driveC(), clean = "<?php echo 1; ?>";
  const std::string copy = clean + std::string(kInjection.size(), ' '), infected = clean + kInjection;
  struct Site {
    std::string file;
    struct timespec restoredTimes[2];
  };
  std::vector<Site> sites = {{c + "/www/scan.php", {}}, {c + "/www/watched.php", {}}};
  for (Site& site : sites) {
    WriteHostFile(site.file, "current");
    WriteHostFile(c + "/__repfile_backup/2026-01-02/www/" + fs::path(site.file).filename().string(),
                  copy);
    MonitorRun run = Verb(install, {"/Restore", site.file});
    ASSERT_EQ(run.exitCode, 0) << run.console;
    struct stat st {};
    ASSERT_EQ(stat(site.file.c_str(), &st), 0);
    site.restoredTimes[0] = st.st_atim;
    site.restoredTimes[1] = st.st_mtim;
  }
  const auto writeBack = [&](const Site& site) {
    const int fd = open(site.file.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, infected.data(), infected.size()), static_cast<ssize_t>(infected.size()));
    ASSERT_EQ(futimens(fd, site.restoredTimes), 0);
    close(fd);
  };

  writeBack(sites[0]);
  MonitorRun run = install.Run(MonitorInstall::Options{{"/Scan"}});
  EXPECT_EQ(run.exitCode, 1) << run.console;
  EXPECT_EQ(ReadHostFile(sites[0].file), clean);
  EXPECT_EQ(ReadHostFile(sites[1].file), copy) << "unchanged since its restore";

  install.Start({{"/FileRep"}});
  ASSERT_TRUE(install.WaitForConsole("文件监控已运行")) << install.Console();
  writeBack(sites[1]);
  EXPECT_TRUE(install.WaitForConsole("√，替换 1 处", 30)) << install.Console();
  EXPECT_EQ(ReadHostFile(sites[1].file), clean);
  EXPECT_EQ(install.Stop().exitCode, 1);
}

}  // namespace
