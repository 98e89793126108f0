// No link is followed below a drive root, at any level of a path: a directory of a watched tree
// swapped for a link while a file waits to be cleaned must not lead the query, the read or the
// rewrite out of the tree. Run once with openat2 and once in a sandbox that refuses it, where
// the walk one name at a time stands in.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/code_page.h"
#include "platform/file_rewrite.h"
#include "platform/folder_files.h"
#include "platform/linux/host_path_at.h"
#include "tests/platform/child_process.h"
#include "tests/platform/deep_tree.h"
#include "tests/support/test_labels.h"
#include "tests/support/test_support.h"

namespace {

using plat::EntryKind;
using plat::RewriteResult;

// As a container's sandbox does on kernels it does not know: openat2 answers ENOSYS.
bool RefuseOpenat2() {
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog program = {sizeof filter / sizeof filter[0], filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0 &&
         syscall(SYS_openat2, AT_FDCWD, "/", nullptr, 0) < 0 && errno == ENOSYS;
}

std::u16string Drive(const TempDir& dir, const std::string& relative) {
  return plat::GbkToWide("\\\\?\\" + dir.drive(relative));
}

// tree/a/b/x.php is the watched file; outside/ holds the same layout with a file an attacker
// wants cleaned, backed up or overwritten in its place.
void SwappedLevelIsNeverFollowed() {
  const struct {
    const char* name;
    const char* level;   // replaced by a link to `target`
    const char* target;
    const char* behind;  // the file the path leads to through the link
    const char* moved;   // where the watched file went
  } cases[] = {
      {"parent", "tree/a/b", "outside/a/b", "outside/a/b/x.php", "tree/a/b.moved/x.php"},
      {"grandparent", "tree/a", "outside/a", "outside/a/b/x.php", "tree/a.moved/b/x.php"},
      {"parent, linked back into the tree", "tree/a/b", "tree/a/c", "tree/a/c/x.php",
       "tree/a/b.moved/x.php"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("tree/a/b/x.php", "inside<evil>");
    dir.write("tree/a/c/x.php", "other<evil>");
    dir.write("outside/a/b/x.php", "other<evil>");
    const std::u16string path = Drive(dir, "tree/a/b/x.php");
    plat::FileIdentity read;
    std::string bytes;
    ASSERT_EQ(plat::QueryEntry(path, &read), EntryKind::kFile);
    ASSERT_TRUE(plat::ReadRegularFile(path, 100, &bytes, &read));

    // Within the quiet period: the level moved away and a link put in its place.
    const std::string level = dir.hostPath(c.level);
    ASSERT_EQ(rename(level.c_str(), (level + ".moved").c_str()), 0);
    ASSERT_EQ(symlink(dir.hostPath(c.target).c_str(), level.c_str()), 0);
    struct stat behind, other;
    ASSERT_EQ(stat(dir.hostPath("tree/a/b/x.php").c_str(), &behind), 0);
    ASSERT_EQ(stat(dir.hostPath(c.behind).c_str(), &other), 0);
    ASSERT_EQ(behind.st_ino, other.st_ino) << "through the link the path leads to that file";

    // A link on the way, or at the end of a directory's path, is ELOOP.
    EXPECT_EQ(plat::host::OpenBelowDriveWithoutLinks(path, O_RDONLY | O_CLOEXEC), -1);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_EQ(plat::host::OpenBelowDriveWithoutLinks(Drive(dir, c.level),
                                                     O_PATH | O_DIRECTORY | O_CLOEXEC),
              -1);
    EXPECT_EQ(errno, ELOOP);
    plat::FileIdentity seen;
    EXPECT_EQ(plat::QueryEntry(path, &seen), EntryKind::kPathMissing);
    EXPECT_FALSE(plat::ReadRegularFile(path, 100, &bytes, &seen));
    // Neither the identity read before the swap nor the one of the file behind the link opens
    // the way.
    EXPECT_EQ(plat::RewriteFileAtomically(path, "clean", read), RewriteResult::kChanged);
    plat::FileIdentity outside = read;
    outside.inode = behind.st_ino;
    outside.device = behind.st_dev;
    outside.size = static_cast<uint64_t>(behind.st_size);
    outside.modifiedNs = behind.st_mtim.tv_sec * 1000000000LL + behind.st_mtim.tv_nsec;
    EXPECT_EQ(plat::RewriteFileAtomically(path, "clean", outside), RewriteResult::kChanged);

    EXPECT_EQ(dir.read(c.behind), "other<evil>");
    EXPECT_EQ(dir.read(c.moved), "inside<evil>");
  }
}

// Far above, in a path longer than one call takes: the walk in steps refuses the link too.
void LinkFarAboveALongPathIsNeverFollowed() {
  DeepTree deep(5200);
  deep.Write("a.php", "deep<evil>");
  std::string top;
  for (const auto& entry : std::filesystem::directory_iterator(deep.dir.host())) {
    top = entry.path().filename();
  }
  const std::string level = deep.dir.hostPath(top);
  plat::FileIdentity identity;
  std::string bytes;
  ASSERT_EQ(plat::QueryEntry(deep.drive("a.php"), &identity), EntryKind::kFile);
  ASSERT_EQ(rename(level.c_str(), (level + ".moved").c_str()), 0);
  ASSERT_EQ(symlink((top + ".moved").c_str(), level.c_str()), 0);
  EXPECT_EQ(plat::QueryEntry(deep.drive("a.php"), &identity), EntryKind::kPathMissing);
  EXPECT_FALSE(plat::ReadRegularFile(deep.drive("a.php"), 100, &bytes, &identity));
  EXPECT_EQ(plat::RewriteFileAtomically(deep.drive("a.php"), "x", identity),
            RewriteResult::kChanged);
  ASSERT_EQ(unlink(level.c_str()), 0);
  ASSERT_EQ(rename((level + ".moved").c_str(), level.c_str()), 0);
  EXPECT_EQ(deep.Read("a.php"), "deep<evil>");
  ASSERT_TRUE(plat::ReadRegularFile(deep.drive("a.php"), 100, &bytes, &identity));
  EXPECT_EQ(plat::RewriteFileAtomically(deep.drive("a.php"), "x", identity),
            RewriteResult::kDone);
}

// A pass reads files from the directories it opened: a link at a level above, when the
// directory is opened, refuses it; a link put in the directory's place after it was opened
// leads nowhere (the read stays in the directory that was opened); a link at the name is never
// read, and the size of what is read is heard before its bytes.
void OpenedFolderNeverLeadsOutOfTheTree() {
  TempDir dir;
  dir.write("tree/a/b/x.php", "inside<evil>");
  dir.write("tree/a/b/sub/y.php", "y");
  dir.write("outside/a/b/x.php", "other<evil>");
  ASSERT_EQ(symlink(dir.hostPath("outside/a/b/x.php").c_str(), dir.hostPath("tree/a/b/l.php").c_str()), 0);
  ASSERT_EQ(symlink(dir.hostPath("outside/a").c_str(), dir.hostPath("tree/linked").c_str()), 0);
  EXPECT_EQ(plat::OpenFolderWithoutLinks(Drive(dir, "tree\\linked\\b")), nullptr);
  const auto folder = plat::OpenFolderWithoutLinks(Drive(dir, "tree\\a\\b"));
  ASSERT_NE(folder, nullptr);

  std::vector<std::string> listed;
  ASSERT_TRUE(plat::ListFolder(*folder, [&](const plat::DirectoryEntry& entry) {
    listed.push_back(plat::WideToGbk(entry.name) + (entry.isDirectory ? "/" : ""));
  }));
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"l.php", "sub/", "x.php"}));

  const std::string level = dir.hostPath("tree/a/b");
  ASSERT_EQ(rename(level.c_str(), (level + ".moved").c_str()), 0);
  ASSERT_EQ(symlink(dir.hostPath("outside/a/b").c_str(), level.c_str()), 0);
  // A buffer larger than the file, as a pass reuses it: the file is its first bytes.
  std::string buffer(64, '#');
  size_t length = 0;
  plat::FileIdentity identity;
  ASSERT_TRUE(plat::ReadRegularFileIn(*folder, u"x.php", 100, &buffer, &length, &identity));
  EXPECT_EQ(buffer.substr(0, length), "inside<evil>");
  EXPECT_EQ(buffer.size(), 64u);
  EXPECT_EQ(identity.size, 12u);
  for (const char16_t* refused : {u"l.php", u"sub", u"..", u"sub/y.php", u"none.php"}) {
    EXPECT_FALSE(plat::ReadRegularFileIn(*folder, refused, 100, &buffer, &length, &identity));
  }
  // A file of the capacity or more is refused.
  EXPECT_FALSE(plat::ReadRegularFileIn(*folder, u"x.php", 12, &buffer, &length, &identity));
  // One too small grows.
  std::string small;
  ASSERT_TRUE(plat::ReadRegularFileIn(*folder, u"x.php", 100, &small, &length, &identity));
  EXPECT_EQ(small.substr(0, length), "inside<evil>");
}

QOD_LABELS(LinksBelowRoot, "threads");
TEST(LinksBelowRoot, SwappedLevelIsNeverFollowed) { SwappedLevelIsNeverFollowed(); }

TEST(LinksBelowRoot, LinkFarAboveALongPathIsNeverFollowed) {
  LinkFarAboveALongPathIsNeverFollowed();
}

TEST(LinksBelowRoot, OpenedFolderNeverLeadsOutOfTheTree) { OpenedFolderNeverLeadsOutOfTheTree(); }

TEST(LinksBelowRoot, WalkNameByNameWhereOpenat2IsRefused) {
  EXPECT_EQ(RunInChild([] {
              ASSERT_TRUE(RefuseOpenat2());
              SwappedLevelIsNeverFollowed();
              LinkFarAboveALongPathIsNeverFollowed();
              OpenedFolderNeverLeadsOutOfTheTree();
              // The rest of the answers stay as openat2 gives them.
              TempDir dir;
              dir.write("sub/a.php", "a");
              plat::FileIdentity identity;
              EXPECT_EQ(plat::QueryEntry(Drive(dir, "sub\\\\a.php"), &identity), EntryKind::kFile);
              EXPECT_EQ(plat::QueryEntry(Drive(dir, "sub\\"), &identity), EntryKind::kDirectory);
              EXPECT_EQ(plat::QueryEntry(Drive(dir, "sub\\a.php\\"), &identity),
                        EntryKind::kPathMissing);
              EXPECT_EQ(plat::QueryEntry(Drive(dir, "none\\a.php"), &identity),
                        EntryKind::kPathMissing);
              EXPECT_EQ(plat::QueryEntry(Drive(dir, "sub\\b.php"), &identity), EntryKind::kMissing);
            }),
            0);
}

}  // namespace
