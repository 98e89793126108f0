// A rewritten file keeps what the original carried besides its content: owner, group, mode,
// access control list and extended attributes. A process that may not give the owner (a
// Monitor that is not root) rewrites in place, waits for writers it can see, and says what it
// could not keep.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/code_page.h"
#include "platform/file_rewrite.h"
#include "tests/platform/child_process.h"
#include "tests/support/test_labels.h"
#include "tests/support/test_support.h"

namespace {

using plat::RewriteResult;

std::map<std::string, std::string> Attributes(const std::string& path) {
  std::map<std::string, std::string> attributes;
  char names[4096];
  const ssize_t size = llistxattr(path.c_str(), names, sizeof names);
  for (ssize_t at = 0; at < size;) {
    const std::string name(names + at);
    at += static_cast<ssize_t>(name.size()) + 1;
    char value[1024];
    const ssize_t length = lgetxattr(path.c_str(), name.c_str(), value, sizeof value);
    attributes[name] = std::string(value, length > 0 ? static_cast<size_t>(length) : 0);
  }
  return attributes;
}

bool SetAttribute(const std::string& path, const std::string& name, const std::string& value) {
  return setxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) == 0;
}

struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

// Reads the file as the cleaning does and rewrites it with `<evil>` taken out.
RewriteResult Clean(const TempDir& dir, const std::string& relative,
                    plat::MetadataNotKept* notKept = nullptr) {
  const std::u16string path = plat::GbkToWide("\\\\?\\" + dir.drive(relative));
  plat::FileIdentity identity;
  std::string bytes;
  if (!plat::ReadRegularFile(path, 1000, &bytes, &identity)) return RewriteResult::kFailed;
  for (size_t at; (at = bytes.find("<evil>")) != std::string::npos;) bytes.erase(at, 6);
  return plat::RewriteFileAtomically(path, bytes, identity, notKept);
}

bool IsRoot() { return geteuid() == 0; }

QOD_LABELS(RewriteMetadata, "threads");
TEST(RewriteMetadata, EverythingTheProcessMaySetIsKept) {
  const struct {
    const char* name;
    std::function<bool(const std::string&)> setUp;
    bool needsRoot;
  } cases[] = {
      {"mode", [](const std::string& p) { return chmod(p.c_str(), 0604) == 0; }, false},
      {"setuid and setgid of another owner",
       [](const std::string& p) {
         return chown(p.c_str(), kNobody, kNobody) == 0 && chmod(p.c_str(), 06755) == 0;
       },
       true},
      {"access control list",
       [](const std::string& p) {
         return std::system(("setfacl -m u:nobody:rw,g:nogroup:r,o::- " + p).c_str()) == 0;
       },
       false},
      {"user attribute", [](const std::string& p) { return SetAttribute(p, "user.origin", "up"); },
       false},
      {"security and trusted attributes",
       [](const std::string& p) {
         return SetAttribute(p, "security.qodtest", "label") && SetAttribute(p, "trusted.qod", "t");
       },
       true},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && !IsRoot()) continue;
    const std::string name = std::string(c.name).substr(0, 4) + ".php";
    const std::string path = dir.hostPath(name);
    dir.write(name, "page<evil>");
    ASSERT_TRUE(c.setUp(path));
    const struct stat before = StatOf(path);
    const auto attributes = Attributes(path);

    plat::MetadataNotKept notKept;
    notKept.attributes.push_back("stale");
    ASSERT_EQ(Clean(dir, name, &notKept), RewriteResult::kDone);
    EXPECT_TRUE(notKept.empty());
    EXPECT_EQ(dir.read(name), "page");
    const struct stat after = StatOf(path);
    EXPECT_NE(after.st_ino, before.st_ino) << "replaced by a new file";
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
    EXPECT_EQ(Attributes(path), attributes);
  }
}

// A new file in a directory with a default access list inherits one; the original had none, so
// the rewritten file must not have one either.
TEST(RewriteMetadata, ListInheritedFromTheDirectoryIsNotAdded) {
  TempDir dir;
  dir.write("d/x.php", "page<evil>");
  const std::string path = dir.hostPath("d/x.php");
  ASSERT_EQ(std::system(("setfacl -d -m u:nobody:rwx " + dir.hostPath("d")).c_str()), 0);
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  ASSERT_TRUE(Attributes(path).empty());
  plat::MetadataNotKept notKept;
  ASSERT_EQ(Clean(dir, "d/x.php", &notKept), RewriteResult::kDone);
  EXPECT_TRUE(notKept.empty());
  EXPECT_TRUE(Attributes(path).empty());
  EXPECT_EQ(StatOf(path).st_mode & 07777, 0640u);
}

// The Monitor as "nobody" over a tree it may write: "site" is its own directory.
class UnprivilegedRewrite : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!IsRoot()) GTEST_SKIP() << "needs root to act as another user";
    ASSERT_EQ(chmod(dir.host().c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.hostPath("site").c_str(), 0755), 0);
    ASSERT_EQ(chown(dir.hostPath("site").c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(mkdir(dir.hostPath("rootdir").c_str(), 0755), 0);
  }
  // A page with the owner, group and mode given.
  std::string Page(const std::string& relative, uid_t uid, gid_t gid, mode_t mode) {
    dir.write(relative, "page<evil>");
    const std::string path = dir.hostPath(relative);
    EXPECT_EQ(chown(path.c_str(), uid, gid), 0);
    EXPECT_EQ(chmod(path.c_str(), mode), 0);
    return path;
  }
  // Cleans as nobody; the child checks the answer and what it says was not kept.
  void CleanAsNobody(const std::string& relative, RewriteResult expected,
                     const std::function<void(const plat::MetadataNotKept&)>& check = {}) {
    EXPECT_EQ(RunInChild([&] {
                ASSERT_TRUE(BecomeNobody());
                plat::MetadataNotKept notKept;
                ASSERT_EQ(Clean(dir, relative, &notKept), expected);
                if (check) check(notKept);
              }),
              0)
        << relative;
  }

  TempDir dir;
};

QOD_LABELS(UnprivilegedRewrite, "threads");
TEST_F(UnprivilegedRewrite, FileNeverChangesHands) {
  const struct {
    const char* name;
    const char* relative;
    uid_t uid;
    gid_t gid;
    mode_t mode;
    bool inPlace;
  } cases[] = {
      {"another owner's file it may write", "site/root.php", 0, 0, 0666, true},
      {"its own file, of a group it is not in", "site/group.php", kNobody, 0, 0664, true},
      {"its own file in a directory it may not write", "rootdir/own.php", kNobody, kNobody, 0644,
       true},
      {"its own file", "site/own.php", kNobody, kNobody, 0640, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Page(c.relative, c.uid, c.gid, c.mode);
    const ino_t inode = StatOf(path).st_ino;
    CleanAsNobody(c.relative, RewriteResult::kDone,
                  [](const plat::MetadataNotKept& notKept) { EXPECT_TRUE(notKept.empty()); });
    EXPECT_EQ(dir.read(c.relative), "page");
    const struct stat after = StatOf(path);
    EXPECT_EQ(after.st_uid, c.uid);
    EXPECT_EQ(after.st_gid, c.gid);
    EXPECT_EQ(after.st_mode & 07777, c.mode);
    EXPECT_EQ(after.st_ino == inode, c.inPlace);
  }
  // Nobody may write it: it stays as it is.
  Page("site/locked.php", 0, 0, 0644);
  CleanAsNobody("site/locked.php", RewriteResult::kFailed);
  EXPECT_EQ(dir.read("site/locked.php"), "page<evil>");
}

TEST_F(UnprivilegedRewrite, WhatCannotBeKeptIsSaid) {
  const std::string labelled = Page("site/label.php", kNobody, kNobody, 0644);
  ASSERT_TRUE(SetAttribute(labelled, "security.qodtest", "label"));
  ASSERT_TRUE(SetAttribute(labelled, "user.origin", "up"));
  CleanAsNobody("site/label.php", RewriteResult::kDone, [](const plat::MetadataNotKept& notKept) {
    EXPECT_EQ(notKept.attributes, std::vector<std::string>{"security.qodtest"});
    EXPECT_FALSE(notKept.mode);
    EXPECT_FALSE(notKept.accessControlList);
  });
  EXPECT_EQ(Attributes(labelled), (std::map<std::string, std::string>{{"user.origin", "up"}}));

  // Written in place by a process without CAP_FSETID, the system drops setuid.
  const std::string setuid = Page("site/setuid.php", 0, 0, 04777);
  CleanAsNobody("site/setuid.php", RewriteResult::kDone, [](const plat::MetadataNotKept& notKept) {
    EXPECT_TRUE(notKept.mode);
    EXPECT_EQ(notKept.originalMode, 04777u);
  });
  EXPECT_EQ(dir.read("site/setuid.php"), "page");
  EXPECT_EQ(StatOf(setuid).st_uid, 0u);
}

// Not atomic, a write in place that fails half way puts back what was there.
TEST_F(UnprivilegedRewrite, FailedWriteInPlaceLeavesTheFileAsItWas) {
  Page("site/full.php", 0, 0, 0666);
  EXPECT_EQ(RunInChild([&] {
              ASSERT_TRUE(BecomeNobody());
              // A file size limit below the new content: the write stops half way.
              signal(SIGXFSZ, SIG_IGN);
              const struct rlimit limit = {50, 50};
              ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
              const std::u16string path =
                  plat::GbkToWide("\\\\?\\" + dir.drive("site/full.php"));
              plat::FileIdentity identity;
              std::string bytes;
              ASSERT_TRUE(plat::ReadRegularFile(path, 1000, &bytes, &identity));
              EXPECT_EQ(plat::RewriteFileAtomically(path, std::string(100, 'x'), identity),
                        RewriteResult::kFailed);
            }),
            0);
  EXPECT_EQ(dir.read("site/full.php"), "page<evil>");
}

// A process of nobody's that holds the file open, from a child: it opens the file with `flags`,
// and on Release() appends `tail` and ends.
class HeldOpen {
 public:
  HeldOpen(const std::string& path, int flags, const std::string& tail) {
    int ready[2], go[2];
    EXPECT_EQ(pipe(ready), 0);
    EXPECT_EQ(pipe(go), 0);
    std::fflush(stdout);
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(go[1]);
      const int fd = BecomeNobody() ? open(path.c_str(), flags) : -1;
      if (write(ready[1], fd >= 0 ? "y" : "n", 1) != 1) _exit(1);
      char byte;
      if (read(go[0], &byte, 1) < 0) _exit(1);
      _exit(fd >= 0 && (tail.empty() || write(fd, tail.data(), tail.size()) > 0) ? 0 : 1);
    }
    close(ready[1]);
    close(go[0]);
    go_ = go[1];
    char answer = 'n';
    EXPECT_EQ(read(ready[0], &answer, 1), 1);
    EXPECT_EQ(answer, 'y');
    close(ready[0]);
  }
  ~HeldOpen() { Release(); }
  void Release() {
    if (pid_ <= 0) return;
    close(go_);
    int status = 0;
    waitpid(pid_, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int go_ = -1;
};

// No lease for another owner's file: the writers /proc shows are waited for, and whatever a
// writer it cannot see writes later still lands in the file.
TEST_F(UnprivilegedRewrite, WritersAreWaitedForAndNothingTheyWriteIsLost) {
  const std::string path = Page("site/held.php", 0, 0, 0666);
  for (int flags : {O_WRONLY | O_APPEND, O_RDWR | O_APPEND}) {
    HeldOpen writer(path, flags, "+tail<evil>");
    CleanAsNobody("site/held.php", RewriteResult::kBusy);
    EXPECT_EQ(dir.read("site/held.php"), "page<evil>");
    writer.Release();
    EXPECT_EQ(dir.read("site/held.php"), "page<evil>+tail<evil>");
    ASSERT_EQ(truncate(path.c_str(), 10), 0);
  }
  {
    HeldOpen reader(path, O_RDONLY, "");
    CleanAsNobody("site/held.php", RewriteResult::kDone);
  }
  EXPECT_EQ(dir.read("site/held.php"), "page");

  // Root's descriptor is not nobody's to see: the rewrite goes ahead in place, and what is
  // written through the descriptor afterwards is in the file.
  dir.write("site/held.php", "page<evil>");
  const int hidden = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(hidden, 0);
  CleanAsNobody("site/held.php", RewriteResult::kDone);
  ASSERT_EQ(write(hidden, "+late", 5), 5);
  close(hidden);
  EXPECT_EQ(dir.read("site/held.php"), "page+late");
}

}  // namespace
