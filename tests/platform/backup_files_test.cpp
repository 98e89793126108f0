// Backup copies are whole or absent: on a disk that fills up under them, and on a file system
// that cannot make nameless files.
#include "platform/backup_files.h"

#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <filesystem>

#include "platform/code_page.h"
#include "tests/support/small_tmpfs.h"
#include "tests/support/test_support.h"

namespace {

using plat::BackupError;

class BackupFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(dir.hostPath("disk")); }
  std::u16string Drive(const std::string& relative) {
    return plat::GbkToWide("\\\\?\\" + dir.drive(relative));
  }
  // Writes the source file and takes its identity, as the cleaner does when it reads it.
  plat::FileIdentity Source(const std::string& name, size_t bytes) {
    dir.write(name, std::string(bytes, 's'));
    plat::FileIdentity identity;
    EXPECT_EQ(plat::QueryEntry(Drive(name), &identity), plat::EntryKind::kFile);
    return identity;
  }
  std::vector<std::string> Names(const std::string& relative) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.hostPath(relative))) {
      names.push_back(entry.path().filename());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir dir;
};

TEST_F(BackupFilesTest, CopyOnAFullDiskLeavesNothingAndTheDiskAsItWas) {
  SmallTmpfs disk(dir.hostPath("disk"), 64 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
  ASSERT_EQ(plat::MakePrivateDirectories(Drive("disk/day")), BackupError::kNone);
  const uint64_t free = disk.FreeBytes();

  // A copy that fills the disk half way through it.
  const plat::FileIdentity big = Source("big.php", 200 * 1024);
  EXPECT_EQ(plat::CopyToNewPrivateFile(Drive("big.php"), big, Drive("disk/day/big.php")),
            BackupError::kNoSpace);
  EXPECT_EQ(Names("disk/day"), std::vector<std::string>{});
  EXPECT_EQ(disk.FreeBytes(), free) << "the pages of the unnamed copy were given back";

  const plat::FileIdentity small = Source("small.php", 10 * 1024);
  EXPECT_EQ(plat::CopyToNewPrivateFile(Drive("small.php"), small, Drive("disk/day/small.php")),
            BackupError::kNone);
  EXPECT_EQ(dir.read("disk/day/small.php"), dir.read("small.php"));

  // Directories need no room for data on a tmpfs, so a full one still makes them; the copy fails.
  disk.Fill("filler");
  EXPECT_EQ(plat::MakePrivateDirectories(Drive("disk/day/deeper")), BackupError::kNone);
  EXPECT_EQ(plat::CopyToNewPrivateFile(Drive("small.php"), small, Drive("disk/day/deeper/small.php")),
            BackupError::kNoSpace);
  EXPECT_EQ(Names("disk/day/deeper"), std::vector<std::string>{});
}

TEST_F(BackupFilesTest, ReadOnlyDiskRefusesDirectoriesAndCopies) {
  SmallTmpfs disk(dir.hostPath("disk"), 64 * 1024, /*readOnly=*/true);
  if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
  const plat::FileIdentity small = Source("small.php", 100);
  EXPECT_EQ(plat::MakePrivateDirectories(Drive("disk/day")), BackupError::kAccessDenied);
  EXPECT_EQ(plat::CopyToNewPrivateFile(Drive("small.php"), small, Drive("disk/small.php")),
            BackupError::kAccessDenied);
}

// Turns every attempt to open a nameless file into "not supported", as on file systems that have
// none, for this process only.
bool RefuseNamelessFiles() {
#if defined(__x86_64__)
  constexpr uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  constexpr uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
  return false;
#endif
  // O_TMPFILE includes O_DIRECTORY; only its own bit tells it apart.
  constexpr uint32_t kNamelessBit = O_TMPFILE & ~O_DIRECTORY;
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[2])),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, kNamelessBit, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog program = {static_cast<unsigned short>(std::size(filter)), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Runs the copy in a child process that cannot make nameless files; its exit code is the result.
int CopyWithoutNamelessFiles(const std::u16string& source, const plat::FileIdentity& identity,
                             const std::u16string& target) {
  const pid_t child = fork();
  if (child == 0) {
    if (!RefuseNamelessFiles()) _exit(100);
    if (open("/tmp", O_TMPFILE | O_WRONLY, 0600) >= 0 || errno != EOPNOTSUPP) _exit(101);
    _exit(static_cast<int>(plat::CopyToNewPrivateFile(source, identity, target)));
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(BackupFilesTest, WithoutNamelessFilesTheCopyIsNamedOnlyOnceWhole) {
  const plat::FileIdentity small = Source("small.php", 10 * 1024);
  // A copy cut short earlier left its temporary file behind.
  dir.write(std::string("disk/") + plat::kBackupTemporaryName, "cut");
  const int made = CopyWithoutNamelessFiles(Drive("small.php"), small, Drive("disk/small.php"));
  if (made == 100) GTEST_SKIP() << "no system call filter on this machine";
  ASSERT_NE(made, 101) << "the filter let nameless files through";
  EXPECT_EQ(made, static_cast<int>(BackupError::kNone));
  EXPECT_EQ(dir.read("disk/small.php"), dir.read("small.php"));
  EXPECT_EQ(Names("disk"), std::vector<std::string>{"small.php"});
  EXPECT_EQ(CopyWithoutNamelessFiles(Drive("small.php"), small, Drive("disk/small.php")),
            static_cast<int>(BackupError::kExists));

  SmallTmpfs disk(dir.hostPath("disk"), 64 * 1024);
  if (!disk.mounted()) return;
  const plat::FileIdentity big = Source("big.php", 200 * 1024);
  EXPECT_EQ(CopyWithoutNamelessFiles(Drive("big.php"), big, Drive("disk/big.php")),
            static_cast<int>(BackupError::kNoSpace));
  EXPECT_EQ(Names("disk"), std::vector<std::string>{}) << "neither the copy nor its temporary file";
}

}  // namespace
