/*
 * Runs the Windows file layer against real files in a temporary folder: entry queries, reads,
 * atomic rewrites, staged write groups, backup trees, open folders and held files. Many tests
 * write a file, take its FileIdentity and hand that to a write call, which must refuse once the
 * file on disk no longer matches. Results are judged twice, by the returned code and by what the
 * disk then holds, often ending with a look for leftover temporary files. One test starts this
 * program again as a child and kills it in the middle of its work.
 */
#include "platform/file_rewrite.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/backup_files.h"
#include "platform/backup_tree.h"
#include "platform/folder_files.h"
#include "platform/held_file.h"
#include "platform/whole_file_write.h"
#include "platform/write_group.h"
#include "temp_folder.h"

namespace plat {
namespace {

// The identity is queried at the moment of the call, so calling this before or after a write gives
// different answers. A failed query is recorded but does not stop the test.
FileIdentity IdentityOf(const TempFolder& dir, std::string_view name) {
  FileIdentity identity;
  EXPECT_EQ(QueryEntry(dir.Long(name), &identity), EntryKind::kFile);
  return identity;
}

// A symbolic link made as Windows makes one; Wine 8 answers the call without making any, and
// then the case cannot be shown.
bool MakeLink(const TempFolder& dir, std::string_view link, std::string_view target, bool folder) {
  const std::wstring at = dir.Path(link).wstring();
  const std::wstring to = dir.Path(target).wstring();
  // The return value is not used, since a system may answer the call without making a link; the
  // attributes read below decide.
  CreateSymbolicLinkW(
      at.c_str(), to.c_str(),
      (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  // These are the attributes of the link itself, not of its target. INVALID_FILE_ATTRIBUTES has
  // all bits set, so it must be ruled out first or a missing entry would pass as a link.
  const DWORD attributes = GetFileAttributesW(at.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

TEST(WinQueryEntry, TellsKindsAndIdentity) {
  TempFolder dir;
  dir.Write("a.php", "abc");
  std::filesystem::create_directory(dir.Path("sub"));
  FileIdentity first, again;
  EXPECT_EQ(QueryEntry(dir.Long("a.php"), &first), EntryKind::kFile);
  EXPECT_EQ(first.size, 3u);
  EXPECT_NE(first.modifiedNs, 0);
  EXPECT_NE(first.changedNs, 0);
  EXPECT_EQ(QueryEntry(dir.Long("a.php"), &again), EntryKind::kFile);
  // Two queries of an untouched file must agree on inode and device, as other tests here compare
  // identities taken at different times.
  EXPECT_EQ(first.inode, again.inode);
  EXPECT_EQ(first.device, again.device);
  EXPECT_EQ(QueryEntry(dir.Long("sub"), nullptr), EntryKind::kDirectory);
  // kMissing means that the parent folder is there and the last name is not; kPathMissing covers a
  // parent that is absent or is itself a file.
  EXPECT_EQ(QueryEntry(dir.Long("none.php"), nullptr), EntryKind::kMissing);
  EXPECT_EQ(QueryEntry(dir.Long("none\\a.php"), nullptr), EntryKind::kPathMissing);
  EXPECT_EQ(QueryEntry(dir.Long("a.php\\b.php"), nullptr), EntryKind::kPathMissing);
  EXPECT_EQ(QueryEntry(u"web\\a.php", nullptr), EntryKind::kPathMissing);  // no drive form
}

TEST(WinReadRegularFile, ReadsWholeFilesOnly) {
  TempFolder dir;
  dir.Write("a.php", "<?php echo 1; ?>");
  std::filesystem::create_directory(dir.Path("sub"));
  std::string bytes;
  FileIdentity identity;
  ASSERT_TRUE(ReadRegularFile(dir.Long("a.php"), 1024, &bytes, &identity));
  EXPECT_EQ(bytes, "<?php echo 1; ?>");
  EXPECT_EQ(identity.size, bytes.size());
  // The limit is exclusive: the file holds 16 bytes and the limit passed here is 16, so the read
  // is refused.
  EXPECT_FALSE(ReadRegularFile(dir.Long("a.php"), bytes.size(), &bytes, &identity));
  EXPECT_FALSE(ReadRegularFile(dir.Long("sub"), 1024, &bytes, &identity));

  // The callback is given the file's identity and decides whether the content is wanted. Saying no
  // has an outcome of its own, apart from a failure.
  auto declineAll = [](const FileIdentity&) { return false; };
  auto takeAll = [](const FileIdentity&) { return true; };
  EXPECT_EQ(ReadRegularFileIf(dir.Long("a.php"), 1024, declineAll, &bytes, &identity),
            ReadOutcome::kDeclined);
  EXPECT_EQ(ReadRegularFileIf(dir.Long("a.php"), 1024, takeAll, &bytes, &identity),
            ReadOutcome::kRead);
  // With a callback that accepts everything, the outcomes below come from the file alone: a folder
  // or a missing name is kNoFile, a file over the limit is kFailed.
  EXPECT_EQ(ReadRegularFileIf(dir.Long("sub"), 1024, takeAll, &bytes, &identity),
            ReadOutcome::kNoFile);
  EXPECT_EQ(ReadRegularFileIf(dir.Long("none.php"), 1024, takeAll, &bytes, &identity),
            ReadOutcome::kNoFile);
  EXPECT_EQ(ReadRegularFileIf(dir.Long("a.php"), 4, takeAll, &bytes, &identity),
            ReadOutcome::kFailed);

  // A writer that denies readers keeps us out; one that shares reading does not.
  HANDLE writer =
      CreateFileW(dir.Path("a.php").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  // The writer was opened with share mode 0, so this has to run before its handle is closed.
  EXPECT_FALSE(ReadRegularFile(dir.Long("a.php"), 1024, &bytes, &identity));
  CloseHandle(writer);
}

TEST(WinReadRegularFile, NeverFollowsALink) {
  TempFolder dir;
  dir.Write("real\\a.php", "x");
  if (!MakeLink(dir, "link.php", "real\\a.php", false) || !MakeLink(dir, "to", "real", true)) {
    GTEST_SKIP() << "this system makes no symbolic links";
  }
  std::string bytes;
  FileIdentity identity;
  // A link as the last name is seen as an entry of another kind, while a link further up makes the
  // path count as missing, just as an absent folder does.
  EXPECT_EQ(QueryEntry(dir.Long("link.php"), &identity), EntryKind::kOther);
  EXPECT_EQ(QueryEntry(dir.Long("to\\a.php"), &identity), EntryKind::kPathMissing);
  EXPECT_FALSE(ReadRegularFile(dir.Long("link.php"), 1024, &bytes, &identity));
  EXPECT_EQ(
      ReadRegularFileIf(
          dir.Long("to\\a.php"), 1024, [](const FileIdentity&) { return true; }, &bytes, &identity),
      ReadOutcome::kNoFile);
  // The identity is that of the real file, so following the link would have found a match; the
  // call has to refuse because of the link itself.
  EXPECT_EQ(RewriteFileAtomically(dir.Long("link.php"), "y", IdentityOf(dir, "real\\a.php")),
            RewriteResult::kFailed);
  EXPECT_EQ(MakePrivateDirectories(dir.Long("to\\x")), BackupError::kInTheWay);
  EXPECT_EQ(OpenFolderWithoutLinks(dir.Long("to")), nullptr);
  // The target still has its content, which shows that the rewrite tried above did not reach it
  // through the link.
  EXPECT_EQ(dir.Read("real\\a.php"), "x");
}

TEST(WinRewriteFileAtomically, ReplacesContentKeepingAttributes) {
  TempFolder dir;
  dir.Write("a.php", "<?php evil(); ?>page");
  const std::wstring path = dir.Path("a.php").wstring();
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
  // A creation time of its own, where the system keeps one it is given (Wine does not).
  HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  // A FILETIME lists its low half first, so this is 0x01d0000012345600.
  const FILETIME early{0x12345600, 0x01d00000};
  SetFileTime(file, &early, nullptr, nullptr);
  CloseHandle(file);
  WIN32_FILE_ATTRIBUTE_DATA before;
  ASSERT_TRUE(GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &before));
  // Taken after the attribute and time edits, so that it describes the file as the rewrite will
  // find it.
  const FileIdentity read = IdentityOf(dir, "a.php");

  MetadataNotKept notKept;
  ASSERT_EQ(RewriteFileAtomically(dir.Long("a.php"), "page", read, &notKept), RewriteResult::kDone);
  EXPECT_EQ(dir.Read("a.php"), "page");
  WIN32_FILE_ATTRIBUTE_DATA after;
  ASSERT_TRUE(GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &after));
  EXPECT_EQ(after.dwFileAttributes, before.dwFileAttributes);
  // `before` was read after SetFileTime, so it tells whether the system kept the given time. Only
  // then can the rewrite be asked to carry it over.
  if (CompareFileTime(&before.ftCreationTime, &early) == 0) {
    EXPECT_EQ(CompareFileTime(&after.ftCreationTime, &early), 0);
  }
  EXPECT_FALSE(notKept.mode);
  EXPECT_FALSE(dir.HasLeftovers());

  EXPECT_TRUE(HasHiddenAndSystemAttributes());
  EXPECT_TRUE(ClearHiddenAndSystemAttributes(dir.Long("a.php")));
  // Hidden is gone and archive has stayed: the call clears the attributes it names and leaves the
  // others.
  EXPECT_EQ(GetFileAttributesW(path.c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
  EXPECT_FALSE(ClearHiddenAndSystemAttributes(dir.Long("none.php")));
}

TEST(WinRewriteFileAtomically, RefusesWhatIsNotTheFileRead) {
  TempFolder dir;
  dir.Write("a.php", "old");
  std::filesystem::create_directory(dir.Path("sub"));
  const std::wstring path = dir.Path("a.php").wstring();
  const FileIdentity read = IdentityOf(dir, "a.php");

  // A size that is off by one is enough to make the identity a different one, though every other
  // field agrees.
  FileIdentity other = read;
  other.size += 1;
  EXPECT_EQ(RewriteFileAtomically(dir.Long("a.php"), "new", other), RewriteResult::kChanged);
  // A file that has vanished counts as changed, like one with other content, while a folder under
  // the name is a plain failure.
  EXPECT_EQ(RewriteFileAtomically(dir.Long("none.php"), "new", read), RewriteResult::kChanged);
  EXPECT_EQ(RewriteFileAtomically(dir.Long("sub"), "new", read), RewriteResult::kFailed);

  // Another process writing it, or reading it without letting it be replaced, makes it busy.
  HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  // This writer shares reading and deletion, so its open write access is what makes the file busy.
  EXPECT_EQ(RewriteFileAtomically(dir.Long("a.php"), "new", read), RewriteResult::kBusy);
  CloseHandle(writer);
  HANDLE reader = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  // This reader shares all but deletion, and replacing a file under its name needs that share from
  // whoever has it open.
  EXPECT_EQ(RewriteFileAtomically(dir.Long("a.php"), "new", read), RewriteResult::kBusy);
  CloseHandle(reader);

  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(RewriteFileAtomically(dir.Long("a.php"), "new", read), RewriteResult::kFailed);
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  // One check covers the six refusals above: none of them may have touched the content.
  EXPECT_EQ(dir.Read("a.php"), "old");
  EXPECT_FALSE(dir.HasLeftovers());
}

TEST(WinWriteGroup, CopiesNamedBeforeEitherFileIsReplaced) {
  TempFolder dir;
  dir.Write("www\\a.php", "a-old");
  dir.Write("www\\news\\b.php", "b-old");
  ASSERT_EQ(MakePrivateDirectories(dir.Long("bak\\2026-12-16\\www\\news")), BackupError::kNone);
  // The call above has already made this folder on its way to news, so this shows that an existing
  // folder is a success too.
  ASSERT_EQ(MakePrivateDirectories(dir.Long("bak\\2026-12-16\\www")), BackupError::kNone);
  const FileIdentity a = IdentityOf(dir, "www\\a.php");
  const FileIdentity b = IdentityOf(dir, "www\\news\\b.php");

  WriteGroup group;
  // Each stage call hands back an id through its last argument; CopyResult, Commit and Abandon use
  // it to pick out that one piece of work.
  size_t copyA = 0, copyB = 0, newA = 0, newB = 0;
  ASSERT_EQ(
      group.StageCopy(dir.Long("www\\a.php"), a, dir.Long("bak\\2026-12-16\\www\\a.php"), &copyA),
      BackupError::kNone);
  ASSERT_EQ(group.StageCopy(dir.Long("www\\news\\b.php"), b,
                            dir.Long("bak\\2026-12-16\\www\\news\\b.php"), &copyB),
            BackupError::kNone);
  ASSERT_EQ(group.StageRewrite(dir.Long("www\\a.php"), "a-new", a, &newA), RewriteResult::kDone);
  ASSERT_EQ(group.StageRewrite(dir.Long("www\\news\\b.php"), "b-new", b, &newB),
            RewriteResult::kDone);
  // Nothing has a name before the group is durable.
  EXPECT_FALSE(std::filesystem::exists(dir.Path("bak\\2026-12-16\\www\\a.php")));
  EXPECT_EQ(dir.Read("www\\a.php"), "a-old");

  // This step gives the copies their names but leaves the rewrites staged. A stop between here and
  // Commit therefore leaves the old file in place with its copy beside it in the backup tree.
  group.MakeDurable();
  EXPECT_EQ(group.CopyResult(copyA), BackupError::kNone);
  EXPECT_EQ(group.CopyResult(copyB), BackupError::kNone);
  EXPECT_EQ(dir.Read("bak\\2026-12-16\\www\\a.php"), "a-old");
  EXPECT_EQ(dir.Read("bak\\2026-12-16\\www\\news\\b.php"), "b-old");
  EXPECT_EQ(dir.Read("www\\a.php"), "a-old");

  std::optional<FileIdentity> left;
  // Commit replaces the one file its id stands for, so b.php below is still old. `left` receives
  // the identity of the new file, with size 5 for "a-new", and a caller need not query it again.
  ASSERT_EQ(group.Commit(newA, nullptr, &left), RewriteResult::kDone);
  EXPECT_EQ(dir.Read("www\\a.php"), "a-new");
  EXPECT_EQ(dir.Read("www\\news\\b.php"), "b-old");
  ASSERT_TRUE(left.has_value());
  const FileIdentity now = IdentityOf(dir, "www\\a.php");
  EXPECT_EQ(left->size, 5u);
  EXPECT_EQ(left->inode, now.inode);
  EXPECT_EQ(left->modifiedNs, now.modifiedNs);
  ASSERT_EQ(group.Commit(newB), RewriteResult::kDone);
  EXPECT_EQ(group.Commit(newB), RewriteResult::kFailed);  // once only
  EXPECT_EQ(dir.Read("www\\news\\b.php"), "b-new");
  EXPECT_FALSE(dir.HasLeftovers("www"));
  EXPECT_FALSE(dir.HasLeftovers("bak\\2026-12-16\\www"));

  // A copy is named once: a second one of the same name finds it there.
  EXPECT_EQ(
      CopyToNewPrivateFile(dir.Long("www\\a.php"), now, dir.Long("bak\\2026-12-16\\www\\a.php")),
      BackupError::kExists);
  // The source reads "a-new" by now and its current identity was passed, so the refusal came from
  // the taken name, and the first copy was not overwritten.
  EXPECT_EQ(dir.Read("bak\\2026-12-16\\www\\a.php"), "a-old");
}

TEST(WinWriteGroup, DroppedOrChangedStagesLeaveEverythingAsItWas) {
  TempFolder dir;
  dir.Write("www\\a.php", "a-old");
  // Stands for a temporary file that an earlier run was cut off from finishing; staging a copy
  // into the same folder is expected to clear it away.
  dir.Write("bak\\~qodFileRep-backup-1-1", "cut short");
  const FileIdentity a = IdentityOf(dir, "www\\a.php");
  {
    WriteGroup group;
    size_t copy = 0, rewrite = 0, dropped = 0;
    ASSERT_EQ(group.StageCopy(dir.Long("www\\a.php"), a, dir.Long("bak\\a.php"), &copy),
              BackupError::kNone);
    EXPECT_FALSE(std::filesystem::exists(dir.Path("bak\\~qodFileRep-backup-1-1")));
    ASSERT_EQ(group.StageRewrite(dir.Long("www\\a.php"), "a-new", a, &rewrite),
              RewriteResult::kDone);
    // Two rewrites of one file can be staged side by side, because neither touches the file before
    // its Commit.
    ASSERT_EQ(group.StageRewrite(dir.Long("www\\a.php"), "other", a, &dropped),
              RewriteResult::kDone);
    // An abandoned id is spent: a later Commit of it fails and does not replace the file.
    group.Abandon(dropped);
    EXPECT_EQ(group.Commit(dropped), RewriteResult::kFailed);
  }  // never made durable: as a process killed before the names
  EXPECT_EQ(dir.Read("www\\a.php"), "a-old");
  EXPECT_FALSE(std::filesystem::exists(dir.Path("bak\\a.php")));
  EXPECT_FALSE(dir.HasLeftovers("www"));
  EXPECT_FALSE(dir.HasLeftovers("bak"));

  // The file changed after it was read: no copy of the new version under the old one's name.
  dir.Write("www\\a.php", "a-changed");
  WriteGroup group;
  size_t id = 0;
  // The identity `a` belongs to the 5 bytes of "a-old", and the file now holds the 9 of
  // "a-changed". A source that is not there at all gives the same answer below.
  EXPECT_EQ(group.StageCopy(dir.Long("www\\a.php"), a, dir.Long("bak\\a.php"), &id),
            BackupError::kChanged);
  EXPECT_EQ(group.StageCopy(dir.Long("www\\none.php"), a, dir.Long("bak\\none.php"), &id),
            BackupError::kChanged);
  // Writing a file below it makes bak\dir a folder, so the name wanted for the copy is taken. The
  // source's identity is queried afresh, which leaves the folder as the one reason to refuse.
  dir.Write("bak\\dir\\x", "");
  EXPECT_EQ(group.StageCopy(dir.Long("www\\a.php"), IdentityOf(dir, "www\\a.php"),
                            dir.Long("bak\\dir"), &id),
            BackupError::kInTheWay);
  EXPECT_FALSE(dir.HasLeftovers("bak"));
}

// Run again as a child, the test stages a copy and a rewrite in the folder the variable names,
// says so with a marker file and waits to be killed.
constexpr char kStageChild[] = "QOD_STAGE_CHILD";

// The test body plays both roles. With the variable set it is the child, which stages and then
// sleeps; without it, it is the parent, which starts the child, waits for the marker, kills it and
// inspects the folder.
TEST(WinWriteGroup, KilledWhileStagedLeavesNothing) {
  char folder[MAX_PATH] = {};
  if (GetEnvironmentVariableA(kStageChild, folder, MAX_PATH) > 0) {
    const std::string base(folder);
    auto at = [&](const char* name) {
      const std::wstring wide = L"\\\\?\\" + std::filesystem::path(base + "\\" + name).wstring();
      return std::u16string(wide.begin(), wide.end());
    };
    FileIdentity read;
    ASSERT_EQ(QueryEntry(at("a.php"), &read), EntryKind::kFile);
    WriteGroup group;
    size_t copy = 0, rewrite = 0;
    ASSERT_EQ(group.StageCopy(at("a.php"), read, at("bak\\a.php"), &copy), BackupError::kNone);
    ASSERT_EQ(group.StageRewrite(at("a.php"), "new", read, &rewrite), RewriteResult::kDone);
    // Made last, after both stages have succeeded, so a parent that sees the marker knows that
    // there is staged work to lose.
    std::ofstream(base + "\\staged");
    // Never returning keeps the destructor of `group` from running, so what disappears afterwards
    // is not its doing.
    Sleep(INFINITE);
  }
  TempFolder dir;
  dir.Write("a.php", "old");
  std::filesystem::create_directory(dir.Path("bak"));
  // The child inherits this process's environment, because CreateProcessW gets no block of its
  // own. The variable is removed right after the start, or a later run of this test in the same
  // process would take itself for the child.
  SetEnvironmentVariableA(kStageChild, dir.Path().string().c_str());
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  // The filter limits the child to this test and has to follow if the test is renamed. The string
  // is not const because CreateProcessW may write into the command line it is given.
  std::wstring command = L"\"" + std::wstring(self) +
                         L"\" --gtest_filter=WinWriteGroup.KilledWhileStagedLeavesNothing";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                      nullptr, &startup, &child);
  SetEnvironmentVariableA(kStageChild, nullptr);
  ASSERT_TRUE(started);
  // Polls for up to 60 s in steps of 20 ms. Waiting on the process serves as the pause and also
  // ends the loop early if the child exits, as it does when one of its assertions fails.
  for (int waited = 0; waited < 60000 && !std::filesystem::exists(dir.Path("staged"));
       waited += 20) {
    if (WaitForSingleObject(child.hProcess, 20) == WAIT_OBJECT_0) break;
  }
  ASSERT_TRUE(std::filesystem::exists(dir.Path("staged")));
  TerminateProcess(child.hProcess, 9);
  // TerminateProcess only asks for the end. The wait makes sure that the child's handles are
  // closed before the folder is inspected.
  WaitForSingleObject(child.hProcess, INFINITE);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  EXPECT_EQ(dir.Read("a.php"), "old");
  EXPECT_FALSE(std::filesystem::exists(dir.Path("bak\\a.php")));
  EXPECT_FALSE(dir.HasLeftovers());
  EXPECT_FALSE(dir.HasLeftovers("bak"));
}

TEST(WinBackupTree, MakesListsAndRemovesFolders) {
  TempFolder dir;
  dir.Write("f.txt", "");
  EXPECT_EQ(MakePrivateDirectories(dir.Long("f.txt\\below")), BackupError::kInTheWay);
  ASSERT_EQ(MakePrivateDirectories(dir.Long("bak\\2026-12-15\\www\\news")), BackupError::kNone);
  ASSERT_EQ(MakePrivateDirectories(dir.Long("bak\\2026-12-16")), BackupError::kNone);
  dir.Write("bak\\2026-12-15\\www\\news\\a.php", "x");
  dir.Write("bak\\2026-12-15\\www\\b.php", "y");
  dir.Write("bak\\note.txt", "");
  // A read-only file sits in the tree, as Windows refuses a plain delete of one and the removal
  // below has to cope with it.
  SetFileAttributesW(dir.Path("bak\\2026-12-15\\www\\b.php").c_str(), FILE_ATTRIBUTE_READONLY);

  std::vector<std::u16string> names;
  ASSERT_TRUE(ListRealDirectories(dir.Long("bak"), &names));
  // Sorted so that the test does not depend on the order of the listing. note.txt is absent from
  // the expected names because it is no folder.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::u16string>{u"2026-12-15", u"2026-12-16"}));
  EXPECT_FALSE(ListRealDirectories(dir.Long("none"), &names));

  EXPECT_TRUE(RemoveTreeWithoutLinks(dir.Long("bak\\2026-12-15")));
  EXPECT_FALSE(std::filesystem::exists(dir.Path("bak\\2026-12-15")));
  EXPECT_TRUE(std::filesystem::exists(dir.Path("bak\\2026-12-16")));
  // The removal takes folders only: a plain file and a missing name are both refused.
  EXPECT_FALSE(RemoveTreeWithoutLinks(dir.Long("bak\\note.txt")));
  EXPECT_FALSE(RemoveTreeWithoutLinks(dir.Long("none")));
}

TEST(WinFolderFiles, ReadsFilesByNameInAnOpenFolder) {
  TempFolder dir;
  dir.Write("www\\a.php", "aaaa");
  dir.Write("www\\b.php", "bb");
  std::filesystem::create_directory(dir.Path("www\\sub"));
  const auto folder = OpenFolderWithoutLinks(dir.Long("www"));
  ASSERT_NE(folder, nullptr);
  EXPECT_EQ(OpenFolderWithoutLinks(dir.Long("none")), nullptr);
  EXPECT_EQ(OpenFolderWithoutLinks(dir.Long("www\\a.php")), nullptr);
  std::vector<std::string> listed;
  ASSERT_TRUE(ListFolder(*folder, [&](const DirectoryEntry& e) {
    // Narrowing unit by unit is enough for the ASCII names used here; the slash marks folders. The
    // expected list also shows that "." and ".." are not reported.
    listed.push_back(std::string(e.name.begin(), e.name.end()) + (e.isDirectory ? "/" : ""));
  }));
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"a.php", "b.php", "sub/"}));

  std::string buffer;
  size_t length = 0;
  FileIdentity identity;
  ASSERT_TRUE(ReadRegularFileIn(*folder, u"a.php", 100, &buffer, &length, &identity));
  EXPECT_EQ(buffer.substr(0, length), "aaaa");
  ASSERT_TRUE(ReadRegularFileIn(*folder, u"b.php", 100, &buffer, &length, &identity));
  EXPECT_EQ(buffer.substr(0, length), "bb");
  // The buffer is reused from read to read and keeps the 4 bytes it needed for a.php, though b.php
  // has 2. Callers must go by `length`, not by the buffer's size.
  EXPECT_GE(buffer.size(), 4u);  // never shrunk
  EXPECT_FALSE(ReadRegularFileIn(*folder, u"sub", 100, &buffer, &length, &identity));
  // The name has to be a single entry of the open folder. A path is refused even where, as in the
  // next case, it would lead back to a file of that folder.
  EXPECT_FALSE(ReadRegularFileIn(*folder, u"..", 100, &buffer, &length, &identity));
  EXPECT_FALSE(ReadRegularFileIn(*folder, u"sub\\..\\a.php", 100, &buffer, &length, &identity));

  // The folder is held: it cannot be renamed away and replaced while it is open.
  EXPECT_FALSE(MoveFileExW(dir.Path("www").c_str(), dir.Path("moved").c_str(), 0));
}

// A source held open, as /Restore holds a kept copy.
struct Source {
  Source(const TempFolder& dir, std::string_view name, std::string_view bytes) {
    dir.Write(name, bytes);
    // An EXPECT, because GoogleTest's ASSERT macros return from the function and cannot be used in
    // a constructor; a failed open is recorded and the test goes on.
    EXPECT_TRUE(held.Open(dir.Long(name)));
  }
  HeldFile held;
};

TEST(WinWholeFileWrite, CreatesOnceAndReplacesPrivately) {
  TempFolder dir;
  // Declared after `dir`, so these are destroyed first and their handles are closed before the
  // folder object goes.
  const Source one(dir, "src\\one", "one"), two(dir, "src\\two", "two"),
      three(dir, "src\\three", "three"), four(dir, "src\\four", "four");
  EXPECT_EQ(CreateFileFrom(dir.Long("a.php"), one.held), NewFileResult::kDone);
  // CreateFileFrom gives up when the name is taken, while ReplaceWithPrivateCopy below takes over
  // an existing file and also creates one that is not there.
  EXPECT_EQ(CreateFileFrom(dir.Long("a.php"), two.held), NewFileResult::kExists);
  EXPECT_EQ(dir.Read("a.php"), "one");
  EXPECT_EQ(ReplaceWithPrivateCopy(dir.Long("a.php"), three.held), NewFileResult::kDone);
  EXPECT_EQ(dir.Read("a.php"), "three");
  EXPECT_EQ(ReplaceWithPrivateCopy(dir.Long("list.txt"), four.held), NewFileResult::kDone);
  EXPECT_EQ(dir.Read("list.txt"), "four");
  std::filesystem::create_directory(dir.Path("sub"));
  EXPECT_EQ(ReplaceWithPrivateCopy(dir.Long("sub"), one.held), NewFileResult::kFailed);
  // The parent folder is not created on the way; its absence is a failure.
  EXPECT_EQ(CreateFileFrom(dir.Long("none\\a.php"), one.held), NewFileResult::kFailed);
  EXPECT_FALSE(dir.HasLeftovers());
}

// Bytes that differ at every offset of a few pieces, so a piece copied to the wrong place shows.
std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  // i * 7 alone repeats every 256 bytes, so offsets 0 and 65536 would both hold 0. The second term
  // makes the later one 65536 / 4099 = 15, which tells pieces of round sizes apart.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 4099) & 0xff);
  return bytes;
}

TEST(WinHeldFile, OpensRegularFilesAndReadsAtOffsets) {
  TempFolder dir;
  const std::string bytes = Pattern((3 << 20) + 17);
  dir.Write("big.bin", bytes);
  std::filesystem::create_directory(dir.Path("sub"));
  HeldFile held;
  EXPECT_FALSE(held.Open(dir.Long("none")));
  EXPECT_FALSE(held.Open(dir.Long("sub")));
  ASSERT_TRUE(held.Open(dir.Long("big.bin")));
  EXPECT_EQ(held.identity().size, bytes.size());
  EXPECT_EQ(held.identity().inode, IdentityOf(dir, "big.bin").inode);
  char piece[100];
  size_t got = 0;
  ASSERT_TRUE(held.ReadAt(1 << 21, piece, sizeof piece, &got));
  EXPECT_EQ(std::string(piece, got), bytes.substr(1 << 21, sizeof piece));
  // Asks for 100 bytes where 7 are left. A short read succeeds, and so does one at the very end
  // with 0 bytes, so a caller has to look at `got` and not just at the result.
  ASSERT_TRUE(held.ReadAt(bytes.size() - 7, piece, sizeof piece, &got));
  EXPECT_EQ(std::string(piece, got), bytes.substr(bytes.size() - 7));
  ASSERT_TRUE(held.ReadAt(bytes.size(), piece, sizeof piece, &got));
  EXPECT_EQ(got, 0u);
  EXPECT_TRUE(held.Unchanged());
  // Held for reading: no other writer meanwhile, and a rename of it still goes through.
  EXPECT_EQ(CreateFileW(dir.Path("big.bin").c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                        OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_TRUE(MoveFileExW(dir.Path("big.bin").c_str(), dir.Path("moved.bin").c_str(), 0));
  // The name is gone but the open file is the same, so a rename does not count as a change.
  EXPECT_TRUE(held.Unchanged());
}

// What a `before` hook heard, and whether the file it announced is the one that then has the
// name: the same place and size, and both times within the span a record of it takes.
struct Heard {
  bool called = false;
  ComingIdentity coming;
  bool answer = true;
  // The hook captures `this`, so a Heard must stay where it was made while its hook is in use; a
  // copy's hook would still write into the original.
  BeforeNaming hook = [this](const ComingIdentity& c) {
    called = true;
    coming = c;
    return answer;
  };
  void ExpectMatches(const FileIdentity& now) const {
    // Stops here when the hook was never called, as `coming` would then hold nothing to compare.
    ASSERT_TRUE(called);
    EXPECT_EQ(coming.device, now.device);
    EXPECT_EQ(coming.inode, now.inode);
    EXPECT_EQ(coming.size, now.size);
    // The hook runs before the file has its name, so it gets a lower bound for the times, not
    // their final values. Both times must fall within the 60 seconds from that bound.
    constexpr int64_t kSpanNs = 60ll * 1000000000;
    for (const int64_t ns : {now.modifiedNs, now.changedNs}) {
      EXPECT_GE(ns, coming.notBeforeNs);
      EXPECT_LE(ns, coming.notBeforeNs + kSpanNs);
    }
  }
};

TEST(WinRewriteFileFrom, CopiesTheHeldFileAndAnnouncesWhatTheFileBecomes) {
  TempFolder dir;
  // 2 MiB and 5 bytes, so that a copy made in pieces of a round size ends on a short one.
  const std::string bytes = Pattern((2 << 20) + 5);
  const Source copy(dir, "copy.bin", bytes);
  dir.Write("www\\a.php", "infected");
  const FileIdentity read = IdentityOf(dir, "www\\a.php");
  Heard heard;
  ASSERT_EQ(RewriteFileFrom(dir.Long("www\\a.php"), copy.held, read, &heard.hook),
            RewriteResult::kDone);
  EXPECT_EQ(dir.Read("www\\a.php"), bytes);
  // The identity is queried after the rewrite and compared with the one announced before it.
  heard.ExpectMatches(IdentityOf(dir, "www\\a.php"));
  EXPECT_FALSE(dir.HasLeftovers("www"));

  // A hook that calls it off, and a file that changed since it was read, leave the file.
  Heard refusing;
  refusing.answer = false;
  dir.Write("www\\b.php", "old");
  EXPECT_EQ(RewriteFileFrom(dir.Long("www\\b.php"), copy.held, IdentityOf(dir, "www\\b.php"),
                            &refusing.hook),
            RewriteResult::kFailed);
  EXPECT_TRUE(refusing.called);
  // `read` is the identity www\a.php had before its rewrite, so it cannot match b.php. No hook is
  // passed here, as it is optional.
  EXPECT_EQ(RewriteFileFrom(dir.Long("www\\b.php"), copy.held, read), RewriteResult::kChanged);
  EXPECT_EQ(dir.Read("www\\b.php"), "old");
  EXPECT_FALSE(dir.HasLeftovers("www"));
}

// Undoing a restore puts today's copy back while today's name takes the replaced content: a copy
// held open is replaced all the same, and its holder still reads what it held.
TEST(WinWholeFileWrite, ReplacesAHeldCopyWhoseHolderKeepsReadingIt) {
  TempFolder dir;
  {
    // The inner scope closes both held files before the check for leftovers at the end of the
    // test.
    const Source copy(dir, "copy.bin", "old copy");
    const Source current(dir, "a.php", "current");
    // The target is the very file `copy` holds open. Its name passes to the new content, while the
    // handle stays with the old bytes, as the reads below show.
    ASSERT_EQ(ReplaceWithPrivateCopy(dir.Long("copy.bin"), current.held), NewFileResult::kDone);
    EXPECT_EQ(dir.Read("copy.bin"), "current");
    EXPECT_TRUE(copy.held.Unchanged());
    char bytes[16];
    size_t got = 0;
    ASSERT_TRUE(copy.held.ReadAt(0, bytes, sizeof bytes, &got));
    EXPECT_EQ(std::string(bytes, got), "old copy");
  }
  // The old copy went with its last handle.
  EXPECT_FALSE(dir.HasLeftovers());
}

TEST(WinWholeFileWrite, CreateAnnouncesWhatTheFileBecomes) {
  TempFolder dir;
  const std::string bytes = Pattern((1 << 20) + 1);
  const Source copy(dir, "copy.bin", bytes);
  Heard heard;
  ASSERT_EQ(CreateFileFrom(dir.Long("a.php"), copy.held, &heard.hook), NewFileResult::kDone);
  EXPECT_EQ(dir.Read("a.php"), bytes);
  heard.ExpectMatches(IdentityOf(dir, "a.php"));
  Heard refusing;
  refusing.answer = false;
  EXPECT_EQ(CreateFileFrom(dir.Long("b.php"), copy.held, &refusing.hook), NewFileResult::kFailed);
  // A hook that says no leaves no file under the name, not even an empty one.
  EXPECT_EQ(QueryEntry(dir.Long("b.php"), nullptr), EntryKind::kMissing);
  EXPECT_FALSE(dir.HasLeftovers());
}

}  // namespace
}  // namespace plat
