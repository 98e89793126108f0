// The cleaning's file calls on paths whose host form is longer than PATH_MAX, which the long
// drive form ("\\?\C:\...", up to 32,767 characters) reaches.
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "platform/backup_files.h"
#include "platform/file_rewrite.h"
#include "platform/file_system.h"
#include "tests/platform/deep_tree.h"
#include "tests/support/test_labels.h"

namespace plat {
// Names in failure messages instead of bytes.
static void PrintTo(EntryKind kind, std::ostream* out) {
  // Indexed by the enum's numeric value, so the names must stand in the order of those values,
  // starting at 0; a kind added without its name here would read past the array. gtest finds this
  // printer through the namespace of its argument, so it has to live in plat and not in the
  // unnamed namespace below.
  static const char* const kNames[] = {"kMissing", "kPathMissing", "kFile",
                                       "kDirectory", "kOther", "kError"};
  *out << kNames[static_cast<int>(kind)];
}
}  // namespace plat

namespace {

using plat::EntryKind;
using plat::FileError;

// Linux sets PATH_MAX to 4096, so this leaves over a thousand characters beyond it; SetUp checks
// that the tree really got that deep.
constexpr size_t kBeyondPathMax = 5200;

// What each test lays out in the directory it works in.
void Populate(int directory) {
  // The mode matters: the rewrite test expects 0640 to survive, and it differs from the 0600 that
  // a private copy gets, so the two can't be mistaken for each other.
  const int fd = openat(directory, "a.php", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
  ASSERT_GE(fd, 0);
  // Exactly ten bytes. The size checks and the capacities 10 and 11 in the tests below rest on
  // this length.
  ASSERT_EQ(write(fd, "keep<evil>", 10), 10);
  close(fd);
  ASSERT_EQ(mkdirat(directory, "sub", 0755), 0);
  // Relative targets resolve from the link's own directory, so the layout works the same at any
  // depth. As linkdir points to ".", linkdir/a.php would reach the real a.php if the link were
  // followed, which makes a wrongly followed link show up as a plain file.
  ASSERT_EQ(symlinkat("a.php", directory, "link.php"), 0);
  ASSERT_EQ(symlinkat(".", directory, "linkdir"), 0);
}

// The same layout once in a directory with a short path and once at the bottom of a deep tree,
// so every answer can be held against the one a short path gives.
class LongPathTest : public ::testing::Test {
 protected:
  // One of the two locations: drive turns a relative name into the drive form the platform calls
  // take, while fd lets a check look at the result without going through the code under test. The
  // descriptor is borrowed, and the functions capture the fixture, so a Place must not outlive the
  // test.
  struct Place {
    const char* name;
    std::function<std::u16string(const std::string&)> drive;
    int fd;
  };

  void SetUp() override {
    shortFd = open(shortDir.host().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    Populate(shortFd);
    Populate(deep.bottom());
    // Guards the point of the fixture: were the tree to end up shorter than PATH_MAX, the long
    // path cases would pass without testing anything.
    ASSERT_GT(deep.host().size(), 5000u);
  }
  void TearDown() override { close(shortFd); }

  // Call it only after SetUp, because shortFd is copied here and is -1 until then.
  std::vector<Place> Places() {
    return {{"short path",
             [this](const std::string& name) {
               return plat::GbkToWide("\\\\?\\" + shortDir.drive(name));
             },
             shortFd},
            {"long path", [this](const std::string& name) { return deep.drive(name); },
             deep.bottom()}};
  }

  TempDir shortDir;
  int shortFd = -1;
  DeepTree deep{kBeyondPathMax};
};

// Works from an open directory and a short name, so it also serves at the bottom of the deep tree.
// The mask drops the file type and keeps the permission, setuid, setgid and sticky bits. If the
// stat fails, the test is marked failed and 0 comes back.
mode_t ModeAt(int directory, const char* name) {
  struct stat st {};
  EXPECT_EQ(fstatat(directory, name, &st, AT_SYMLINK_NOFOLLOW), 0) << name;
  return st.st_mode & 07777;
}

QOD_LABELS(LongPathTest, "threads");
TEST_F(LongPathTest, EntriesAreSeenAsThroughAShortPath) {
  const struct {
    std::string name;
    EntryKind kind;
    bool readable;
  } cases[] = {
      {"a.php", EntryKind::kFile, true},
      {"missing.php", EntryKind::kMissing, false},
      {"none/x.php", EntryKind::kPathMissing, false},
      {"a.php/x", EntryKind::kPathMissing, false},
      {"a.php/", EntryKind::kPathMissing, false},
      {"sub", EntryKind::kDirectory, false},
      {"sub/", EntryKind::kDirectory, false},
      {"link.php", EntryKind::kOther, false},  // the last name is never followed
      // A link on the way is never followed below the drive root either.
      {"linkdir/a.php", EntryKind::kPathMissing, false},
      {std::string(300, 'n'), EntryKind::kError, false},  // longer than a name may be
  };
  // Both locations are held to one table. It separates a missing last name (missing.php, kMissing)
  // from a path that breaks off earlier (none/x.php, or a.php used as a directory, kPathMissing).
  for (const Place& place : Places()) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(place.name) + ": " + c.name);
      plat::FileIdentity identity;
      EXPECT_EQ(plat::QueryEntry(place.drive(c.name), &identity), c.kind);
      std::string bytes;
      // The capacity of 100 is far above the ten bytes of a.php, so a refusal here comes from the
      // kind of entry and not from its size.
      EXPECT_EQ(plat::ReadRegularFile(place.drive(c.name), 100, &bytes, &identity), c.readable);
      if (c.readable) {
        EXPECT_EQ(bytes, "keep<evil>");
      }
    }
  }
}

TEST_F(LongPathTest, FileIsRewrittenInItsOwnDirectoryUnlessChangedOrOpen) {
  const std::u16string path = deep.drive("a.php");
  plat::FileIdentity queried, read;
  ASSERT_EQ(plat::QueryEntry(path, &queried), EntryKind::kFile);
  EXPECT_EQ(queried.size, 10u);
  std::string bytes;
  // The capacity is an exclusive limit: 11 is the smallest that accepts ten bytes, and 10 is
  // refused below. The rewrite afterwards still uses this identity, so the refused read must leave
  // it describing the file.
  ASSERT_TRUE(plat::ReadRegularFile(path, 11, &bytes, &read));
  EXPECT_EQ(read.inode, queried.inode);
  EXPECT_FALSE(plat::ReadRegularFile(path, 10, &bytes, &read)) << "a file of the capacity";
  EXPECT_TRUE(plat::ClearHiddenAndSystemAttributes(path));

  EXPECT_EQ(plat::RewriteFileAtomically(path, "keep", read), plat::RewriteResult::kDone);
  EXPECT_EQ(deep.Read("a.php"), "keep");
  // The new content goes through a temporary file, so the old mode has to be carried over to it.
  EXPECT_EQ(ModeAt(deep.bottom(), "a.php"), 0640u);
  EXPECT_EQ(deep.Names(), (std::vector<std::string>{"a.php", "link.php", "linkdir", "sub"}))
      << "no temporary file is left";
  // The rewrite has just replaced the content, so the identity that was good a moment ago is now
  // stale and must not permit a second one.
  EXPECT_EQ(plat::RewriteFileAtomically(path, "x", read), plat::RewriteResult::kChanged);

  // A fresh identity, so that the refusal below can come only from the open descriptor and not
  // from a stale identity.
  ASSERT_EQ(plat::QueryEntry(path, &queried), EntryKind::kFile);
  {
    // Open for reading is enough to make the file busy; it must stay open across the rewrite call.
    const int other = openat(deep.bottom(), "a.php", O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(plat::RewriteFileAtomically(path, "x", queried), plat::RewriteResult::kBusy);
    close(other);
  }
  EXPECT_EQ(deep.Read("a.php"), "keep");
  EXPECT_EQ(plat::RewriteFileAtomically(deep.drive("missing.php"), "x", queried),
            plat::RewriteResult::kChanged);
  EXPECT_EQ(plat::RewriteFileAtomically(deep.drive("sub"), "x", queried),
            plat::RewriteResult::kFailed);
}

QOD_LABELS(LongPathLimit, "threads");
// Around PATH_MAX the path stops fitting one call; the temporary file's name, longer than the
// file's own, must not push the rewrite over the limit either.
TEST(LongPathLimit, CleaningCallsWorkOnEitherSideOfPathMax) {
  // PATH_MAX counts the terminating null, so 4095 characters are the most that fit one call: the
  // first two lengths fit, the last two don't.
  for (size_t length : {size_t{PATH_MAX - 2}, size_t{PATH_MAX - 1}, size_t{PATH_MAX},
                        size_t{PATH_MAX + 1}}) {
    SCOPED_TRACE(length);
    DeepTree tree(length, "a.php");
    // The length given to the tree includes the file name; being off by one here would move every
    // case away from the boundary.
    ASSERT_EQ(tree.host("a.php").size(), length);
    tree.Write("a.php", "x<evil>");
    const std::u16string path = tree.drive("a.php");
    plat::FileIdentity identity;
    std::string bytes;
    ASSERT_EQ(plat::QueryEntry(path, &identity), EntryKind::kFile);
    ASSERT_TRUE(plat::ReadRegularFile(path, 100, &bytes, &identity));
    EXPECT_EQ(plat::RewriteFileAtomically(path, "x", identity), plat::RewriteResult::kDone);
    EXPECT_EQ(tree.Read("a.php"), "x");
    plat::File file;
    EXPECT_EQ(plat::OpenFile(path, plat::Access::kRead, plat::Share::kRead,
                             plat::Disposition::kOpenExisting, &file),
              FileError::kNone);
  }
}

TEST_F(LongPathTest, DoubledSeparatorsAcrossTheWalkNameNothing) {
  std::u16string path = deep.drive("a.php");
  // Below "\\?\C:\" every separator doubled: a walk cut between two must not start over at "/".
  for (size_t at = path.find(u'\\', 7); at != std::u16string::npos; at = path.find(u'\\', at + 2)) {
    // The prefix "\\?\C:\" takes indexes 0 to 6, so the search starts at 7 and leaves it alone.
    // The insertion pushes the old separator to at + 1, so the search resumes at at + 2; otherwise
    // it would find the same one forever. With "x\y" the separator at 1 becomes a pair at 1 and 2,
    // and the search goes on at 3.
    path.insert(at, 1, u'\\');
  }
  plat::FileIdentity identity;
  std::string bytes;
  EXPECT_EQ(plat::QueryEntry(path, &identity), EntryKind::kFile);
  EXPECT_TRUE(plat::ReadRegularFile(path, 100, &bytes, &identity));
  EXPECT_EQ(bytes, "keep<evil>");
}

// Backup directories and copies: private, never over an existing entry, and never through a
// link at any level below the drive root.
TEST_F(LongPathTest, BackupWritesStayInTheTreeTheyName) {
  using plat::BackupError;
  for (const Place& place : Places()) {
    SCOPED_TRACE(place.name);
    EXPECT_EQ(plat::MakePrivateDirectories(place.drive("made")), BackupError::kNone);
    EXPECT_EQ(ModeAt(place.fd, "made"), 0700u);
    // Asking again for a directory that exists succeeds, unlike MakeDirectory, which reports
    // kExists.
    EXPECT_EQ(plat::MakePrivateDirectories(place.drive("made")), BackupError::kNone);
    EXPECT_EQ(plat::MakePrivateDirectories(place.drive("new/level")), BackupError::kNone);
    EXPECT_EQ(ModeAt(place.fd, "new"), 0700u);
    EXPECT_EQ(ModeAt(place.fd, "new/level"), 0700u);
    EXPECT_EQ(plat::MakePrivateDirectories(place.drive("linkdir/twice")), BackupError::kInTheWay);
    EXPECT_EQ(plat::MakePrivateDirectories(place.drive("a.php/x")), BackupError::kInTheWay);

    plat::FileIdentity first, link;
    ASSERT_EQ(plat::QueryEntry(place.drive("a.php"), &first), EntryKind::kFile);
    plat::QueryEntry(place.drive("link.php"), &link);
    EXPECT_EQ(plat::CopyToNewPrivateFile(place.drive("a.php"), first, place.drive("made/a.php")),
              BackupError::kNone);
    EXPECT_EQ(ReadAt(place.fd, "made/a.php"), "keep<evil>");
    EXPECT_EQ(ModeAt(place.fd, "made/a.php"), 0600u);
    // Truncated and written in place, the file keeps its inode; its size goes from 10 to 3. The
    // identity in first is therefore outdated although it is still the same file.
    const int fd = openat(place.fd, "a.php", O_WRONLY | O_TRUNC | O_CLOEXEC);
    ASSERT_EQ(write(fd, "two", 3), 3);
    close(fd);
    plat::FileIdentity second;
    ASSERT_EQ(plat::QueryEntry(place.drive("a.php"), &second), EntryKind::kFile);
    // The source identity is current here, so the existing target is the sole reason for the
    // refusal.
    EXPECT_EQ(plat::CopyToNewPrivateFile(place.drive("a.php"), second, place.drive("made/a.php")),
              BackupError::kExists)
        << "the first copy stays";
    EXPECT_EQ(ReadAt(place.fd, "made/a.php"), "keep<evil>");
    // Each row has one reason to fail. A directory at the target is kInTheWay, whereas an existing
    // file was kExists above, and a missing parent is kOther because the copy doesn't create
    // directories.
    const struct {
      const char* source;
      const plat::FileIdentity& identity;
      const char* target;
      BackupError error;
    } refused[] = {
        {"a.php", first, "made/old.php", BackupError::kChanged},  // no longer the file read
        {"link.php", link, "made/l.php", BackupError::kChanged},  // a link is never copied
        {"sub", second, "made/s.php", BackupError::kChanged},
        {"a.php", second, "linkdir/b.php", BackupError::kInTheWay},
        {"a.php", second, "made", BackupError::kInTheWay},
        {"a.php", second, "none/b.php", BackupError::kOther},
    };
    for (const auto& c : refused) {
      SCOPED_TRACE(c.target);
      EXPECT_EQ(plat::CopyToNewPrivateFile(place.drive(c.source), c.identity, place.drive(c.target)),
                c.error);
    }

    struct stat st;
    // A refusal must leave nothing behind. Since linkdir points to ".", a followed link would have
    // put twice and b.php directly in this directory, so they are looked for there.
    for (const char* absent : {"twice", "b.php", "made/old.php", "made/l.php", "made/s.php"}) {
      EXPECT_NE(fstatat(place.fd, absent, &st, AT_SYMLINK_NOFOLLOW), 0) << absent;
    }
  }
}

TEST_F(LongPathTest, FilesOpenListAndChangeBeyondPathMax) {
  const std::u16string path = deep.drive("a.php");
  plat::File reader, writer;
  ASSERT_EQ(plat::OpenFile(path, plat::Access::kRead, plat::Share::kRead,
                           plat::Disposition::kOpenExisting, &reader),
            FileError::kNone);
  char buffer[32];
  size_t got = 0;
  ASSERT_TRUE(reader.Read(buffer, sizeof buffer, &got));
  EXPECT_EQ(std::string(buffer, got), "keep<evil>");
  // The reader is still open and shares reading only, so a writer is turned away until it closes.
  EXPECT_EQ(plat::OpenFile(path, plat::Access::kWrite, plat::Share::kNone,
                           plat::Disposition::kOpenExisting, &writer),
            FileError::kSharingViolation);
  reader.Close();

  ASSERT_EQ(plat::OpenFile(deep.drive("new.txt"), plat::Access::kWrite, plat::Share::kNone,
                           plat::Disposition::kCreateNew, &writer),
            FileError::kNone);
  EXPECT_TRUE(writer.Write("n", 1));
  writer.Close();
  EXPECT_EQ(deep.Read("new.txt"), "n");
  // The first writer is closed by now, so the answer is about the existing name and not about
  // sharing.
  EXPECT_EQ(plat::OpenFile(deep.drive("new.txt"), plat::Access::kWrite, plat::Share::kNone,
                           plat::Disposition::kCreateNew, &writer),
            FileError::kExists);
  EXPECT_EQ(plat::OpenFile(deep.drive("none/x.txt"), plat::Access::kRead, plat::Share::kRead,
                           plat::Disposition::kOpenExisting, &reader),
            FileError::kNotFound);

  std::set<std::u16string> names;
  uint64_t size = 0;
  auto collect = [&](const plat::DirectoryEntry& e) {
    names.insert(e.name);
    // Holds the size of the last entry visited, so it is checked only after the search that
    // matches a single name.
    size = e.size;
    return true;
  };
  // The link is listed under its own name even though it is never followed.
  EXPECT_TRUE(plat::FindEntries(deep.drive("*.php"), collect));
  EXPECT_EQ(names, (std::set<std::u16string>{u"a.php", u"link.php"}));
  names.clear();
  EXPECT_TRUE(plat::FindEntries(deep.drive("a.php"), collect));
  EXPECT_EQ(names, (std::set<std::u16string>{u"a.php"}));
  EXPECT_EQ(size, 10u);
  EXPECT_FALSE(plat::FindEntries(deep.drive("*.asp"), collect));
  EXPECT_FALSE(plat::FindEntries(deep.drive("none/*.php"), collect));

  EXPECT_EQ(plat::MakeDirectory(deep.drive("made")), FileError::kNone);
  EXPECT_EQ(plat::MakeDirectory(deep.drive("made")), FileError::kExists);
  EXPECT_EQ(plat::MakeDirectory(deep.drive("none/made")), FileError::kNotFound);
  int64_t created = 0;
  EXPECT_TRUE(plat::FileCreationTime(deep.drive("new.txt"), &created));
  // The difference is taken without its sign, as the file system's clock may lag slightly behind
  // time(); a minute leaves room for a slow run.
  EXPECT_LE(std::abs(created - static_cast<int64_t>(std::time(nullptr))), 60);
  EXPECT_FALSE(plat::FileCreationTime(deep.drive("none.txt"), &created));
  EXPECT_TRUE(plat::RemoveFile(deep.drive("new.txt")));
  EXPECT_FALSE(plat::RemoveFile(deep.drive("new.txt")));
}

}  // namespace
