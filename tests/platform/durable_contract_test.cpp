// The contract of platform/durable/: its primitives and the protocols written over them hold
// the same on every backend. Built into platform_tests on Linux and into the Windows build's
// file tests, run under Wine; real files in a directory of the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/backup_files.h"
#include "platform/durable/leftovers.h"
#include "platform/durable/primitives.h"
#include "platform/file_rewrite.h"
#include "platform/file_system.h"
#include "platform/held_file.h"
#include "platform/whole_file_write.h"
#include "platform/write_group.h"
#include "tests/support/test_labels.h"

namespace plat {
namespace {

// Groups flush their files on threads of their own.
QOD_LABELS(DurablePrimitives, "threads");
QOD_LABELS(DurableProtocols, "threads");

namespace fs = std::filesystem;
using durable::NameHolds;
using durable::NewFile;
using durable::Opening;
using durable::Original;
using durable::Place;
using durable::Purpose;
using durable::SystemError;

// A fresh directory, removed with what it holds, and the drive-form long paths of names in it
// (the Linux backend's default drive table maps "/" to C:).
class Scratch {
 public:
  // The random number keeps runs apart and the static sequence keeps directories of one run apart.
  // create_directory returns false when the name already exists, so the loop tries another; other
  // failures throw and stop the test.
  Scratch() {
    static int sequence = 0;
    std::random_device random;
    do {
      root_ = fs::temp_directory_path() /
              ("qod-durable-" + std::to_string(random()) + "-" + std::to_string(++sequence));
    } while (!fs::create_directory(root_));
  }
  // The error_code overload keeps the destructor from throwing. A file that can't be deleted, such
  // as one still open on Windows, leaves the directory behind without failing the test.
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  // A copy would share root_, and the first of the two to be destroyed would delete the directory
  // under the other.
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  // The empty case is taken apart because joining an empty path would add a trailing separator.
  // make_preferred turns "www/a.php" into "www\a.php" on Windows and changes nothing on Linux.
  fs::path Path(std::string_view relative = {}) const {
    return relative.empty() ? root_ : root_ / fs::path(relative).make_preferred();
  }
  std::u16string Drive(std::string_view relative = {}) const {
    std::u16string text = Path(relative).u16string();
    std::replace(text.begin(), text.end(), u'/', u'\\');
    // A Linux path has no root name, so "/tmp/d/a.txt" becomes "\tmp\d\a.txt", then
    // "C:\tmp\d\a.txt", and last gets the "\\?\" prefix. A Windows path brings its own drive and
    // must not get a second one.
    if (root_.root_name().empty()) text.insert(0, u"C:");
    return u"\\\\?\\" + text;
  }
  // Creates the parents too, so tests can write "www/a.php" straight away. An existing file is
  // truncated and rewritten in place. The stream is a temporary, closed at the end of the
  // statement, so the bytes are with the system before the next call. Errors aren't reported here;
  // they show when the content is compared.
  void Write(std::string_view relative, std::string_view bytes) const {
    fs::create_directories(Path(relative).parent_path());
    std::ofstream(Path(relative), std::ios::binary).write(bytes.data(), bytes.size());
  }
  // A missing file reads as an empty string, so a comparison with "" would not tell the two apart;
  // use Names for that.
  std::string Read(std::string_view relative) const {
    std::ifstream in(Path(relative), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // What the directory holds: the names a protocol left, temporary ones included.
  std::vector<std::string> Names(std::string_view relative = {}) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Path(relative))) {
      names.push_back(entry.path().filename().string());
    }
    // directory_iterator gives entries in no promised order, so they are sorted; expected lists in
    // the tests must be written in sorted order. Subdirectories appear by name, without what is in
    // them.
    std::sort(names.begin(), names.end());
    return names;
  }
  FileIdentity Identity(std::string_view relative) const {
    FileIdentity identity;
    // EXPECT rather than ASSERT, since an ASSERT can't be used in a function that returns a value.
    // After a failure the test goes on with whatever identity was left.
    EXPECT_EQ(QueryEntry(Drive(relative), &identity), EntryKind::kFile) << relative;
    return identity;
  }

 private:
  fs::path root_;
};

using Names = std::vector<std::string>;

// Bytes that differ at every offset of a few pieces, so a piece copied to the wrong place shows.
std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  // The i * 7 part alone repeats after 256 bytes; i / 4099 shifts it a little further along the
  // file. Offset 0 holds 0 while offset 65536 holds 15, so a 64 KiB block put in the wrong place
  // doesn't match.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 4099) & 0xff);
  return bytes;
}

// A file with a hole of `gap` zeros between two patterned pieces, written as a program that
// seeks past the end writes it (sparse where the file system makes it so).
std::string WriteWithHole(const Scratch& dir, std::string_view name, size_t piece, size_t gap) {
  const std::string head = Pattern(piece);
  std::ofstream out(dir.Path(name), std::ios::binary);
  out.write(head.data(), head.size());
  out.seekp(static_cast<std::streamoff>(piece + gap));
  out.write(head.data(), head.size());
  // This is what a reader must see, 2 * piece + gap bytes long, whether or not the file system
  // stored the hole as one. The stream is closed on return, so the caller finds the file complete.
  return head + std::string(gap, '\0') + head;
}

TEST(DurablePrimitives, AnUnnamedFileHasNoNameUntilItIsGivenOneWhole) {
  Scratch dir;
  fs::create_directory(dir.Path("sub"));
  Place place;
  // A Place stands for a name in a directory, not for a file: it is opened while a.txt doesn't
  // exist, and the same one serves for the creations, the lookups and the replacement below.
  ASSERT_EQ(place.Open(dir.Drive("a.txt")), 0u);
  SystemError error = 0;
  EXPECT_EQ(durable::WhatNameHolds(place, &error), NameHolds::kNothing);
  {
    // The inner scope ends the file's life after a write but before any GiveName, as a failure
    // halfway through would.
    NewFile dropped;
    ASSERT_EQ(dropped.Create(place, Purpose::kCopy), 0u);
    ASSERT_TRUE(durable::WriteAll(dropped.file(), "cut short"));
  }
  EXPECT_EQ(dir.Names(), Names{"sub"}) << "a file dropped before its name leaves nothing";

  NewFile first;
  ASSERT_EQ(first.Create(place, Purpose::kCopy), 0u);
  ASSERT_TRUE(durable::WriteAll(first.file(), "whole"));
  ASSERT_EQ(durable::Flush(first.file()), 0u);
  // Content is written and flushed before the name is given, so whoever finds the name finds the
  // whole file. Up to that point a lookup of the name must still come back empty.
  EXPECT_EQ(durable::WhatNameHolds(place, &error), NameHolds::kNothing);
  ASSERT_EQ(first.GiveName(place, /*replace=*/false), 0u);
  first.Drop();  // a named file stays: only its writer lets go of it
  EXPECT_EQ(dir.Read("a.txt"), "whole");
  EXPECT_EQ(durable::WhatNameHolds(place, &error), NameHolds::kFile);

  // A taken name stays as it is, unless the file is to replace it.
  NewFile second;
  ASSERT_EQ(second.Create(place, Purpose::kRestore), 0u);
  ASSERT_TRUE(durable::WriteAll(second.file(), "newer"));
  // The refusal doesn't use the new file up: the same one, with its content, is given the name two
  // lines on, this time with replace set.
  EXPECT_TRUE(durable::IsNameTaken(second.GiveName(place, /*replace=*/false)));
  EXPECT_EQ(dir.Read("a.txt"), "whole");
  ASSERT_EQ(second.GiveName(place, /*replace=*/true), 0u);
  second.Drop();
  EXPECT_EQ(dir.Read("a.txt"), "newer");
  EXPECT_EQ(dir.Names(), (Names{"a.txt", "sub"}));

  Place folder;
  ASSERT_EQ(folder.Open(dir.Drive("sub")), 0u);
  EXPECT_EQ(durable::WhatNameHolds(folder, &error), NameHolds::kDirectory);
}

TEST(DurablePrimitives, APlaceIsReachedOnlyThroughRealDirectories) {
  Scratch dir;
  dir.Write("real/a.txt", "x");
  dir.Write("file.txt", "x");
  Place place;
  // One parent doesn't exist and the other is a regular file. Both must fail with an error that
  // LeadsElsewhere recognises, so callers can tell this from other failures.
  for (const char* path : {"none/a.txt", "file.txt/a.txt"}) {
    const SystemError error = place.Open(dir.Drive(path));
    EXPECT_NE(error, 0u) << path;
    EXPECT_TRUE(durable::LeadsElsewhere(error)) << path;
  }
  std::error_code linked;
  fs::create_directory_symlink(dir.Path("real"), dir.Path("link"), linked);
  // GTEST_SKIP leaves the test at once, so the checks that need no link stand above it. The link
  // itself is looked at as well as the error code, in case the call reports success without making
  // one.
  if (linked || !fs::is_symlink(dir.Path("link"))) GTEST_SKIP() << "no symbolic links here";
  const SystemError error = place.Open(dir.Drive("link/a.txt"));
  EXPECT_NE(error, 0u);
  // real/a.txt does exist behind the link, so the refusal here can't come from a missing file.
  // Sources are held to the same rule as places.
  durable::Source source;
  EXPECT_NE(durable::OpenSource(dir.Drive("link/a.txt"), &source), 0u);
}

TEST(DurablePrimitives, NewFilesAreFlushedTogetherThenNamedAndTheNamesFlushed) {
  Scratch dir;
  fs::create_directories(dir.Path("one"));
  fs::create_directories(dir.Path("two"));
  const std::vector<std::string> paths = {"one/a", "one/b", "two/c"};
  std::vector<Place> places(paths.size());
  // Both vectors get their full size up front and don't grow, because flushes keeps pointers to
  // the files inside; a reallocation would leave those pointers dangling.
  std::vector<NewFile> files(paths.size());
  std::vector<durable::ToFlush> flushes;
  for (size_t i = 0; i < paths.size(); ++i) {
    ASSERT_EQ(places[i].Open(dir.Drive(paths[i])), 0u);
    uint64_t device = 0;
    ASSERT_EQ(places[i].Identify(&device), 0u);
    ASSERT_EQ(files[i].Create(places[i], Purpose::kCopy), 0u);
    // Each file holds its own relative path, so two files given each other's names would show when
    // they are read back.
    ASSERT_TRUE(durable::WriteAll(files[i].file(), paths[i]));
    flushes.push_back({&files[i].file(), device});
  }
  // One result per file is expected, with 0 for success. The contents are flushed here, before any
  // name is given.
  EXPECT_EQ(durable::FlushTogether(flushes), std::vector<SystemError>(paths.size(), 0));
  {
    durable::NameFlush names;
    std::vector<size_t> added;
    for (size_t i = 0; i < paths.size(); ++i) {
      ASSERT_EQ(files[i].GiveName(places[i], false), 0u);
      // The file is moved into the NameFlush together with its place, and the returned index is
      // the key for asking about it after Run. Asking before Run would say nothing about the
      // flush.
      added.push_back(names.Add(places[i], std::move(files[i].file())));
    }
    names.Run();
    for (const size_t index : added) EXPECT_FALSE(names.Failed(index));
  }
  for (const std::string& path : paths) EXPECT_EQ(dir.Read(path), path);
  EXPECT_EQ(dir.Names("one"), (Names{"a", "b"}));
}

TEST(DurablePrimitives, CopiesKeepEveryByteOfASparseSource) {
  Scratch dir;
  // 70000 is 17 * 4096 + 368, so the hole of 5 MiB starts in the middle of a 4 KiB block. A copy
  // that rounds the edges of the hole carelessly would lose or shift bytes there.
  const std::string bytes = WriteWithHole(dir, "sparse.bin", 70000, 5 << 20);
  HeldFile source;
  ASSERT_TRUE(source.Open(dir.Drive("sparse.bin")));
  Place place;
  ASSERT_EQ(place.Open(dir.Drive("copy.bin")), 0u);
  NewFile copy;
  ASSERT_EQ(copy.Create(place, Purpose::kCopy), 0u);
  ASSERT_EQ(durable::CopyKeepingHoles(copy.file(), source.handle(), bytes.size()), 0u);
  ASSERT_EQ(copy.GiveName(place, false), 0u);
  copy.Drop();
  // A plain comparison inside EXPECT_TRUE, because EXPECT_EQ would print over 5 MB of bytes on
  // failure.
  EXPECT_TRUE(dir.Read("copy.bin") == bytes);
}

// The guard a rename or a write in place relies on: the file is still the one read, and no
// other writer has it open.
TEST(DurablePrimitives, TheOriginalIsTheFileReadWithNoOtherWriter) {
  Scratch dir;
  dir.Write("a.php", "old");
  const FileIdentity read = dir.Identity("a.php");
  Place place;
  ASSERT_EQ(place.Open(dir.Drive("a.php")), 0u);
  // Runs the two steps in the order a writer needs: open and compare with the expected identity,
  // then, only if that worked, keep other writers out. Each call has its own Original, so no case
  // starts from another's state.
  auto guard = [&](Opening how, const FileIdentity& expected) {
    Original original;
    RewriteResult result = original.Open(place, how, expected);
    if (result == RewriteResult::kDone) result = original.KeepOutOtherWriters(place, expected);
    return result;
  };
  for (const Opening how : {Opening::kReplace, Opening::kWriteInPlace}) {
    EXPECT_EQ(guard(how, read), RewriteResult::kDone);
    FileIdentity other = read;
    // One byte more than the real size stands for a file that changed after it was read.
    other.size += 1;
    EXPECT_EQ(guard(how, other), RewriteResult::kChanged);
    // Append mode opens the file without truncating it, and nothing is written, so its identity
    // still matches. The busy result can then come only from the open writer. The stream closes at
    // the end of the iteration, which leaves the next opening mode a free file.
    std::ofstream writer(dir.Path("a.php"), std::ios::binary | std::ios::app);
    ASSERT_TRUE(writer.is_open());
    EXPECT_EQ(guard(how, read), RewriteResult::kBusy);
  }
  Original original;
  ASSERT_EQ(original.Open(place, Opening::kLook, read), RewriteResult::kDone);
  EXPECT_TRUE(original.Writable());

  Place missing;
  ASSERT_EQ(missing.Open(dir.Drive("none.php")), 0u);
  // A file that is gone counts as changed since it was read, while a directory under the name,
  // below, is a plain failure.
  EXPECT_EQ(Original().Open(missing, Opening::kReplace, read), RewriteResult::kChanged);
  fs::create_directory(dir.Path("sub"));
  Place folder;
  ASSERT_EQ(folder.Open(dir.Drive("sub")), 0u);
  EXPECT_EQ(Original().Open(folder, Opening::kLook, read), RewriteResult::kFailed);
}

TEST(DurablePrimitives, ASweepLeavesWritesInProgressAndOtherNamesAlone) {
  Scratch dir;
  dir.Write("a.php", "page");
  // A directory carrying the prefix of a temporary name: the sweep must not take it for a leftover
  // file.
  fs::create_directory(dir.Path("~qodFileRep-folder"));
  Place place;
  ASSERT_EQ(place.Open(dir.Drive("b.php")), 0u);
  NewFile coming;
  ASSERT_EQ(coming.Create(place, Purpose::kRewrite, 7), 0u);
  ASSERT_TRUE(durable::WriteAll(coming.file(), "coming"));
  std::vector<std::string> seen;
  durable::ForEachTemporaryEntry(place, [&](const durable::EntryName&) { seen.push_back("x"); });
  EXPECT_LE(seen.size(), 1u) << "only the write in progress, where it has a name at all";

  // The sweep runs while the new file is written but not yet named. If it removed that file's
  // temporary entry, the GiveName that follows would fail or the content would be lost.
  durable::RemoveLeftovers(place);
  ASSERT_EQ(coming.GiveName(place, false), 0u);
  coming.Drop();
  EXPECT_EQ(dir.Read("b.php"), "coming");
  EXPECT_EQ(dir.Read("a.php"), "page");
  EXPECT_EQ(dir.Names(), (Names{"a.php", "b.php", "~qodFileRep-folder"}));
}

class DurableProtocols : public ::testing::Test {
 protected:
  // Only bak is made here; www comes from Write or from the test itself. The fixture outlives the
  // locals of the test body, so held files and writers are closed before the directory is removed.
  void SetUp() override { fs::create_directories(dir.Path("bak")); }
  Scratch dir;
};

// The state a Monitor killed after its copies reached the disk leaves: every copy named and
// whole, every file as it was, no temporary name anywhere.
TEST_F(DurableProtocols, AGroupMadeDurableButNeverCommittedLeavesCopiesAndOldFiles) {
  dir.Write("www/a.php", "a-old");
  dir.Write("www/b.php", "b-old");
  const FileIdentity a = dir.Identity("www/a.php"), b = dir.Identity("www/b.php");
  {
    // The scope is the point of the test: the group is destroyed after MakeDurable without a
    // Commit. The rewrites share one id variable because it isn't used again.
    WriteGroup group;
    size_t copyA = 0, copyB = 0, id = 0;
    ASSERT_EQ(group.StageCopy(dir.Drive("www/a.php"), a, dir.Drive("bak/a.php"), &copyA),
              BackupError::kNone);
    ASSERT_EQ(group.StageCopy(dir.Drive("www/b.php"), b, dir.Drive("bak/b.php"), &copyB),
              BackupError::kNone);
    ASSERT_EQ(group.StageRewrite(dir.Drive("www/a.php"), "a-new", a, &id), RewriteResult::kDone);
    ASSERT_EQ(group.StageRewrite(dir.Drive("www/b.php"), "b-new", b, &id), RewriteResult::kDone);
    EXPECT_FALSE(fs::exists(dir.Path("bak/a.php"))) << "no name before the group is on disk";
    group.MakeDurable();
    EXPECT_EQ(group.CopyResult(copyA), BackupError::kNone);
    EXPECT_EQ(group.CopyResult(copyB), BackupError::kNone);
  }
  EXPECT_EQ(dir.Read("bak/a.php"), "a-old");
  EXPECT_EQ(dir.Read("bak/b.php"), "b-old");
  EXPECT_EQ(dir.Read("www/a.php"), "a-old");
  EXPECT_EQ(dir.Read("www/b.php"), "b-old");
  EXPECT_EQ(dir.Names("www"), (Names{"a.php", "b.php"}));
  EXPECT_EQ(dir.Names("bak"), (Names{"a.php", "b.php"}));
}

// Each commit looks again: a file written since it was staged, or held open by a writer, keeps
// what it has; the others take their new content and say what they are now.
TEST_F(DurableProtocols, EachCommitChecksItsFileAgain) {
  dir.Write("www/kept.php", "old kept");
  dir.Write("www/changed.php", "old changed");
  dir.Write("www/held.php", "old held");
  const FileIdentity kept = dir.Identity("www/kept.php");
  const FileIdentity changed = dir.Identity("www/changed.php");
  const FileIdentity held = dir.Identity("www/held.php");
  WriteGroup group;
  size_t rewrite[3];
  ASSERT_EQ(group.StageRewrite(dir.Drive("www/kept.php"), "new kept", kept, &rewrite[0]),
            RewriteResult::kDone);
  ASSERT_EQ(group.StageRewrite(dir.Drive("www/changed.php"), "new", changed, &rewrite[1]),
            RewriteResult::kDone);
  ASSERT_EQ(group.StageRewrite(dir.Drive("www/held.php"), "new held", held, &rewrite[2]),
            RewriteResult::kDone);
  group.MakeDurable();
  // Written after the group is durable, so only a check made at commit can notice it. The size
  // goes from 11 to 18 bytes, which shows even where the clock is too coarse to tell the two
  // writes apart.
  dir.Write("www/changed.php", "a writer's content");
  // Nothing is written through this stream, so held.php still has its staged identity and the
  // commit must answer busy rather than changed.
  std::ofstream writer(dir.Path("www/held.php"), std::ios::binary | std::ios::app);
  ASSERT_TRUE(writer.is_open());

  std::optional<FileIdentity> left;
  MetadataNotKept notKept;
  ASSERT_EQ(group.Commit(rewrite[0], &notKept, &left), RewriteResult::kDone);
  EXPECT_TRUE(notKept.empty());
  ASSERT_TRUE(left.has_value());
  const FileIdentity now = dir.Identity("www/kept.php");
  EXPECT_EQ(left->size, now.size);
  EXPECT_EQ(left->inode, now.inode);
  EXPECT_EQ(left->modifiedNs, now.modifiedNs);
  EXPECT_EQ(group.Commit(rewrite[1]), RewriteResult::kChanged);
  EXPECT_EQ(group.Commit(rewrite[2]), RewriteResult::kBusy);
  EXPECT_EQ(group.Commit(rewrite[0]), RewriteResult::kFailed) << "a rewrite commits once";
  writer.close();
  EXPECT_EQ(dir.Read("www/kept.php"), "new kept");
  EXPECT_EQ(dir.Read("www/changed.php"), "a writer's content");
  EXPECT_EQ(dir.Read("www/held.php"), "old held");
  // The group is still alive here, so the refused commits must leave no temporary name of their
  // own accord, without waiting for the group's destructor.
  EXPECT_EQ(dir.Names("www"), (Names{"changed.php", "held.php", "kept.php"}));
}

TEST_F(DurableProtocols, ACopyIsRefusedWhereItCannotBeWholeOrNamed) {
  dir.Write("www/a.php", "a");
  dir.Write("bak/there.php", "an earlier copy");
  fs::create_directories(dir.Path("bak/folder"));
  const FileIdentity a = dir.Identity("www/a.php");
  // Differs from the real file in size alone, to show that the copy compares the identity it is
  // given with the source.
  FileIdentity stale = a;
  stale.size += 1;
  struct Case {
    const char* source;
    FileIdentity identity;
    const char* target;
    BackupError expected;
  } cases[] = {
      {"www/a.php", a, "bak/there.php", BackupError::kExists},
      {"www/a.php", a, "bak/folder", BackupError::kInTheWay},
      {"www/a.php", stale, "bak/a.php", BackupError::kChanged},
      {"www/none.php", a, "bak/none.php", BackupError::kChanged},
      {"www/a.php", a, "bak/none/a.php", BackupError::kOther},
  };
  // A missing source counts as changed, a missing target directory as another error. The refused
  // copy to bak/a.php must also leave that name free, since the last copy of the test takes it.
  for (const Case& c : cases) {
    EXPECT_EQ(CopyToNewPrivateFile(dir.Drive(c.source), c.identity, dir.Drive(c.target)),
              c.expected)
        << c.source << " -> " << c.target;
  }
  EXPECT_EQ(dir.Read("bak/there.php"), "an earlier copy");
  EXPECT_EQ(dir.Names("bak"), (Names{"folder", "there.php"}));
  EXPECT_EQ(CopyToNewPrivateFile(dir.Drive("www/a.php"), a, dir.Drive("bak/a.php")),
            BackupError::kNone);
  EXPECT_EQ(dir.Read("bak/a.php"), "a");
}

// A large held copy, holes and all, becomes the file; the hook hears what it will be, and one
// that calls it off leaves the file.
TEST_F(DurableProtocols, ARewriteFromAHeldCopyTakesItWholeAndAnnouncesIt) {
  // Pieces of 1 MiB + 3 bytes around a gap of 3 MiB give 5242886 bytes, with the edges of the hole
  // off any block boundary.
  const std::string bytes = WriteWithHole(dir, "copy.bin", (1 << 20) + 3, 3 << 20);
  HeldFile copy;
  ASSERT_TRUE(copy.Open(dir.Drive("copy.bin")));
  dir.Write("www/a.php", "infected");
  dir.Write("www/b.php", "kept");
  ComingIdentity heard;
  bool answer = false;
  // The hook reads answer by reference, so the one hook first refuses and later, once answer is
  // true, agrees. heard is overwritten by each call and ends up describing a.php.
  const BeforeNaming hook = [&](const ComingIdentity& coming) {
    heard = coming;
    return answer;
  };
  EXPECT_EQ(RewriteFileFrom(dir.Drive("www/b.php"), copy, dir.Identity("www/b.php"), &hook),
            RewriteResult::kFailed);
  EXPECT_EQ(dir.Read("www/b.php"), "kept");
  answer = true;
  ASSERT_EQ(RewriteFileFrom(dir.Drive("www/a.php"), copy, dir.Identity("www/a.php"), &hook),
            RewriteResult::kDone);
  EXPECT_TRUE(dir.Read("www/a.php") == bytes);
  const FileIdentity now = dir.Identity("www/a.php");
  EXPECT_EQ(heard.device, now.device);
  // The inode announced before the naming is the one found afterwards: the new file itself takes
  // the name. The time is compared with >= because the hook gets a lower bound, not the final
  // value.
  EXPECT_EQ(heard.inode, now.inode);
  EXPECT_EQ(heard.size, now.size);
  EXPECT_GE(now.modifiedNs, heard.notBeforeNs);
  EXPECT_EQ(dir.Names("www"), (Names{"a.php", "b.php"}));
}

TEST_F(DurableProtocols, WholeFilesAreCreatedOnceAndReplacedOnlyWhereAFileMayGo) {
  dir.Write("src/one", "one");
  dir.Write("src/two", "two");
  HeldFile one, two;
  ASSERT_TRUE(one.Open(dir.Drive("src/one")));
  ASSERT_TRUE(two.Open(dir.Drive("src/two")));
  fs::create_directories(dir.Path("www/sub"));
  const BeforeNaming refuse = [](const ComingIdentity&) { return false; };
  EXPECT_EQ(CreateFileFrom(dir.Drive("www/a.php"), one), NewFileResult::kDone);
  // The second call offers other content, so the read that follows proves that the first file was
  // left alone and not written again.
  EXPECT_EQ(CreateFileFrom(dir.Drive("www/a.php"), two), NewFileResult::kExists);
  EXPECT_EQ(dir.Read("www/a.php"), "one");
  EXPECT_EQ(CreateFileFrom(dir.Drive("www/b.php"), one, &refuse), NewFileResult::kFailed);
  EXPECT_EQ(CreateFileFrom(dir.Drive("www/none/a.php"), one), NewFileResult::kFailed);
  EXPECT_EQ(ReplaceWithPrivateCopy(dir.Drive("www/a.php"), two), NewFileResult::kDone);
  EXPECT_EQ(dir.Read("www/a.php"), "two");
  EXPECT_EQ(ReplaceWithPrivateCopy(dir.Drive("www/list.txt"), one), NewFileResult::kDone);
  // A free name and an existing file are both accepted above, but a directory must not be
  // replaced. The final listing also shows that b.php, refused by its hook, left nothing.
  EXPECT_EQ(ReplaceWithPrivateCopy(dir.Drive("www/sub"), one), NewFileResult::kFailed);
  EXPECT_EQ(dir.Names("www"), (Names{"a.php", "list.txt", "sub"}));
}

TEST_F(DurableProtocols, AnUpdateEditsTheCurrentBytesUnderItsOwnTurn) {
  const std::u16string path = dir.Drive("www/settings.ini");
  fs::create_directories(dir.Path("www"));
  auto append = [](std::string_view text) {
    // The edit keeps a view of the text, not a copy; that holds here because the callers pass
    // string literals. Returning true asks for the edited bytes to be written.
    return [text](std::string* bytes) {
      bytes->append(text);
      return true;
    };
  };
  // The file doesn't exist yet, so the edit starts from empty bytes and the update creates it. The
  // next update must be handed "a=1\n" to end with both lines.
  ASSERT_EQ(UpdateFileAtomically(path, append("a=1\n")), FileError::kNone);
  ASSERT_EQ(UpdateFileAtomically(path, append("b=2\n")), FileError::kNone);
  EXPECT_EQ(dir.Read("www/settings.ini"), "a=1\nb=2\n");

  // No second updater while one has its turn; an edit called off writes nothing.
  FileError inner = FileError::kNone;
  EXPECT_EQ(UpdateFileAtomically(path,
                                 [&](std::string*) {
                                   // Called from inside the outer edit, while that update still
                                   // has its turn. kFail is needed: the outer update can't finish
                                   // until this callback returns, so waiting for it would never
                                   // end.
                                   inner = UpdateFileAtomically(path, append("c=3\n"),
                                                                LockWait::kFail);
                                   return false;
                                 }),
            FileError::kOther);
  EXPECT_EQ(inner, FileError::kSharingViolation);
  EXPECT_EQ(dir.Read("www/settings.ini"), "a=1\nb=2\n");
  EXPECT_EQ(UpdateFileAtomically(dir.Drive("www/new.ini"), [](std::string*) { return false; }),
            FileError::kOther);
  EXPECT_EQ(dir.Names("www"), Names{"settings.ini"}) << "a file the update made goes with it";
}

}  // namespace
}  // namespace plat
