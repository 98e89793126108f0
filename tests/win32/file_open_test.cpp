/*
 * Runs the file layer against the real Windows file system: opening under share modes, reading and
 * writing, directory searches, updates in one step, the instance lock and reads by native path.
 * Nearly every test starts with a fresh TempFolder, hands the plat functions the path from Long
 * and then looks at the result through Path, Read or a plain Win32 call, so an outcome is not
 * judged by the code that made it. No state passes from one test to the next. Within a test the
 * order matters, because later steps rely on the files, handles and contents left by earlier ones.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_system.h"
#include "platform/instance_lock.h"
#include "platform/module_path.h"
#include "platform/native_file.h"
#include "temp_folder.h"

namespace plat {
namespace {

// One pair of opens of the same file. The first has to succeed and stays open while the second is
// tried; expected is the result of the second alone.
struct ShareCase {
  const char* name;
  Access firstAccess;
  Share firstShare;
  Access secondAccess;
  Share secondShare;
  FileError expected;
};

TEST(WinOpenFile, SecondOpenFollowsTheFirstOnesShareMode) {
  // Windows checks both directions: the second access must be allowed by the first share mode, and
  // the first access by the second share mode. In "reader denying writers after a writer" the
  // reading itself is allowed, but a share of kRead does not admit the writer already there, so
  // the open is refused.
  const ShareCase cases[] = {
      {"readers sharing all", Access::kRead, Share::kReadWrite, Access::kRead, Share::kReadWrite,
       FileError::kNone},
      {"writer after reader sharing all", Access::kRead, Share::kReadWrite, Access::kWrite,
       Share::kReadWrite, FileError::kNone},
      {"writer after reader sharing read", Access::kRead, Share::kRead, Access::kWrite,
       Share::kReadWrite, FileError::kSharingViolation},
      {"reader after writer sharing read", Access::kWrite, Share::kRead, Access::kRead,
       Share::kReadWrite, FileError::kNone},
      {"reader denying writers after a writer", Access::kWrite, Share::kRead, Access::kRead,
       Share::kRead, FileError::kSharingViolation},
      {"reader after one sharing nothing", Access::kRead, Share::kNone, Access::kRead,
       Share::kReadWrite, FileError::kSharingViolation},
      {"two writers sharing all", Access::kReadWrite, Share::kReadWrite, Access::kReadWrite,
       Share::kReadWrite, FileError::kNone},
  };
  TempFolder dir;
  dir.Write("a.txt", "abc");
  for (const ShareCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared inside the loop so that no handle of one row is still open when the next row
    // starts; the row sharing nothing would otherwise spoil the one after it.
    File first, second;
    ASSERT_EQ(OpenFile(dir.Long("a.txt"), c.firstAccess, c.firstShare, Disposition::kOpenExisting,
                       &first),
              FileError::kNone);
    EXPECT_EQ(OpenFile(dir.Long("a.txt"), c.secondAccess, c.secondShare, Disposition::kOpenExisting,
                       &second),
              c.expected);
    EXPECT_EQ(second.IsOpen(), c.expected == FileError::kNone);
  }
}

TEST(WinOpenFile, DispositionsAndWhatIsNoFile) {
  TempFolder dir;
  dir.Write("a.txt", "abc");
  std::filesystem::create_directory(dir.Path("sub"));
  File file;
  // The same File goes through four refused opens in a row, so the one IsOpen check after them
  // shows that none of them left it open.
  EXPECT_EQ(
      OpenFile(dir.Long("a.txt"), Access::kWrite, Share::kRead, Disposition::kCreateNew, &file),
      FileError::kExists);
  EXPECT_EQ(OpenFile(dir.Long("none.txt"), Access::kRead, Share::kRead, Disposition::kOpenExisting,
                     &file),
            FileError::kNotFound);
  // kOpenAlways makes a missing file but not the missing folder above it.
  EXPECT_EQ(OpenFile(dir.Long("gone\\none.txt"), Access::kWrite, Share::kRead,
                     Disposition::kOpenAlways, &file),
            FileError::kNotFound);
  EXPECT_EQ(
      OpenFile(dir.Long("sub"), Access::kRead, Share::kRead, Disposition::kOpenExisting, &file),
      FileError::kAccessDenied);
  EXPECT_FALSE(file.IsOpen());

  // A truncating open refused by the share mode leaves the content.
  File holder;
  ASSERT_EQ(
      OpenFile(dir.Long("a.txt"), Access::kRead, Share::kRead, Disposition::kOpenExisting, &holder),
      FileError::kNone);
  // The holder shares reading only, so write access is refused. Reading "abc" back shows that the
  // refusal comes before anything is cut off.
  EXPECT_EQ(OpenFile(dir.Long("a.txt"), Access::kWrite, Share::kReadWrite,
                     Disposition::kCreateAlways, &file),
            FileError::kSharingViolation);
  holder.Close();
  EXPECT_EQ(dir.Read("a.txt"), "abc");
}

TEST(WinOpenFile, ReadsWritesSeeksAndTruncates) {
  TempFolder dir;
  File file;
  ASSERT_EQ(OpenFile(dir.Long("n.txt"), Access::kReadWrite, Share::kRead, Disposition::kOpenAlways,
                     &file),
            FileError::kNone);
  // Truncate also moves the position to the new end. "hello" cut to 2 is "he", "y" lands at offset
  // 2 and "!" at the end, which gives "hey!" and size 4. Had the position stayed at 5, the size
  // would be 7.
  ASSERT_TRUE(file.Write("hello", 5));
  ASSERT_TRUE(file.Truncate(2));
  ASSERT_TRUE(file.Write("y", 1));
  ASSERT_TRUE(file.SeekToEnd());
  ASSERT_TRUE(file.Write("!", 1));
  uint64_t size = 0;
  ASSERT_TRUE(file.Size(&size));
  EXPECT_EQ(size, 4u);
  // The move hands over the open handle, so the source must report closed while the target goes on
  // with the same file.
  File moved = std::move(file);
  EXPECT_FALSE(file.IsOpen());
  ASSERT_TRUE(moved.Truncate(0));
  ASSERT_TRUE(moved.Write("abcdef", 6));
  // Without the step back to the start, "xyz" would be written at offset 6 behind a gap of zero
  // bytes, and the read below would find 9 bytes instead of 3.
  ASSERT_TRUE(moved.Truncate(0));  // back to the start
  ASSERT_TRUE(moved.Write("xyz", 3));
  moved.Close();
  File reader;
  ASSERT_EQ(OpenFile(dir.Long("n.txt"), Access::kRead, Share::kReadWrite,
                     Disposition::kOpenExisting, &reader),
            FileError::kNone);
  char buffer[16];
  size_t got = 0;
  ASSERT_TRUE(reader.Read(buffer, sizeof buffer, &got));
  EXPECT_EQ(std::string(buffer, got), "xyz");
  // The end of the file is a successful read of 0 bytes, not a failure.
  ASSERT_TRUE(reader.Read(buffer, sizeof buffer, &got));
  EXPECT_EQ(got, 0u);
}

TEST(WinFindEntries, ListsMatchesWithKindAndSize) {
  TempFolder dir;
  dir.Write("a.php", "12345");
  dir.Write("b.php", "");
  dir.Write("c.asp", "1");
  std::filesystem::create_directory(dir.Path("d.php"));
  // Writes each entry as name, "/" for a folder, ":" and size. Copying the UTF-16 units one by one
  // into a narrow string works because the names here are ASCII. The result is sorted because the
  // order of a search is up to the file system.
  auto names = [&](std::string_view pattern) {
    std::vector<std::string> found;
    const bool any = FindEntries(dir.Long(pattern), [&](const DirectoryEntry& e) {
      found.push_back(std::string(e.name.begin(), e.name.end()) + (e.isDirectory ? "/" : "") + ":" +
                      std::to_string(e.size));
      return true;
    });
    std::sort(found.begin(), found.end());
    if (!any) found.push_back("<none>");
    return found;
  };
  // The folder d.php matches the pattern like a file does and is listed with size 0.
  EXPECT_EQ(names("*.php"), (std::vector<std::string>{"a.php:5", "b.php:0", "d.php/:0"}));
  EXPECT_EQ(names("?.asp"), (std::vector<std::string>{"c.asp:1"}));
  EXPECT_EQ(names("a.php"), (std::vector<std::string>{"a.php:5"}));
  // FindEntries returns false both when nothing matches and when the folder to search is missing.
  EXPECT_EQ(names("*.jsp"), (std::vector<std::string>{"<none>"}));
  EXPECT_EQ(names("gone\\*"), (std::vector<std::string>{"<none>"}));
  const std::vector<std::string> all = names("*");
  // The three files, the folder d.php and the two dot entries make 6.
  EXPECT_EQ(all.size(), 6u);  // "." and ".." as the search gives them
  EXPECT_EQ(std::count(all.begin(), all.end(), "./:0"), 1);

  int seen = 0;
  // A callback that returns false ends the search. The first call gives 1 < 2 and goes on, the
  // second gives 2 < 2 and stops, so seen is 2 although there are six entries.
  FindEntries(dir.Long("*"), [&](const DirectoryEntry&) { return ++seen < 2; });
  EXPECT_EQ(seen, 2);
}

TEST(WinFileSystem, DirectoriesRemovalAttributesAndKinds) {
  TempFolder dir;
  EXPECT_EQ(MakeDirectory(dir.Long("sub")), FileError::kNone);
  EXPECT_EQ(MakeDirectory(dir.Long("sub")), FileError::kExists);
  // One level is made at a time; a missing parent is an error.
  EXPECT_EQ(MakeDirectory(dir.Long("gone\\sub")), FileError::kNotFound);
  dir.Write("sub\\f.txt", "x");
  const std::wstring path = dir.Path("sub\\f.txt").wstring();
  // Set through Win32 directly, so that the call below has three attributes to remove and its
  // result can be compared with the archive bit alone.
  SetFileAttributesW(path.c_str(),
                     FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  EXPECT_TRUE(SetArchiveOnlyAttributes(dir.Long("sub\\f.txt")));
  EXPECT_EQ(GetFileAttributesW(path.c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
  EXPECT_FALSE(SetArchiveOnlyAttributes(dir.Long("sub")));
  EXPECT_FALSE(SetArchiveOnlyAttributes(dir.Long("none")));

  int64_t created = 0;
  ASSERT_TRUE(FileCreationTime(dir.Long("sub\\f.txt"), &created));
  // The time is in seconds since 1970, as time() gives it. Ten minutes of slack allow for a file
  // system clock that differs from the system's.
  EXPECT_LE(std::abs(created - static_cast<int64_t>(time(nullptr))), 600);

  EXPECT_EQ(QueryFileKind(dir.Long("sub\\f.txt")), FileKind::kRegular);
  EXPECT_EQ(QueryFileKind(dir.Long("sub")), FileKind::kDirectory);
  EXPECT_EQ(QueryFileKind(dir.Long("none")), FileKind::kMissing);
  // A missing parent folder gives the same answer as a missing file.
  EXPECT_EQ(QueryFileKind(dir.Long("none\\deeper")), FileKind::kMissing);

  EXPECT_TRUE(RemoveFile(dir.Long("sub\\f.txt")));
  EXPECT_FALSE(RemoveFile(dir.Long("sub\\f.txt")));
}

TEST(WinUpdateFileAtomically, MakesEditsAndRefusesWhileAWriterHoldsIt) {
  TempFolder dir;
  // Builds an edit: it gets the whole content, changes it in place and returns true to have it
  // written. It holds only a view of the text, which is enough for the literals passed here.
  auto append = [](std::string_view text) {
    return [text](std::string* bytes) {
      bytes->append(text);
      return true;
    };
  };
  // A file that does not exist yet is edited as an empty one and then made.
  EXPECT_EQ(UpdateFileAtomically(dir.Long("s.ini"), append("a")), FileError::kNone);
  EXPECT_EQ(dir.Read("s.ini"), "a");
  EXPECT_EQ(UpdateFileAtomically(dir.Long("s.ini"), append("b")), FileError::kNone);
  EXPECT_EQ(dir.Read("s.ini"), "ab");

  // An edit that declines leaves the file, and a file it would have made is not made.
  EXPECT_EQ(UpdateFileAtomically(dir.Long("s.ini"), [](std::string*) { return false; }),
            FileError::kOther);
  EXPECT_EQ(dir.Read("s.ini"), "ab");
  EXPECT_EQ(UpdateFileAtomically(dir.Long("new.ini"), [](std::string*) { return false; }),
            FileError::kOther);
  EXPECT_FALSE(std::filesystem::exists(dir.Path("new.ini")));

  // Windows replaces no open file: a reader of ours reads the old file whole, and the update
  // waits for it (or, asked not to wait, says so).
  File reader;
  ASSERT_EQ(OpenFile(dir.Long("s.ini"), Access::kRead, Share::kReadWrite,
                     Disposition::kOpenExisting, &reader),
            FileError::kNone);
  // With kFail the open reader makes the update give up at once. Its "x" must not turn up later,
  // which the final "abc" confirms.
  EXPECT_EQ(UpdateFileAtomically(dir.Long("s.ini"), append("x"), LockWait::kFail),
            FileError::kSharingViolation);
  std::thread update(
      [&] { EXPECT_EQ(UpdateFileAtomically(dir.Long("s.ini"), append("c")), FileError::kNone); });
  // Gives the thread time to run into the open reader. The result does not depend on it: an update
  // that starts later still finds the reader open or already closed.
  Sleep(50);
  char buffer[8];
  size_t got = 0;
  ASSERT_TRUE(reader.Read(buffer, sizeof buffer, &got));
  EXPECT_EQ(std::string(buffer, got), "ab");
  // Has to come before join, since the update cannot finish while the reader is open.
  reader.Close();
  update.join();
  EXPECT_EQ(dir.Read("s.ini"), "abc");

  File writer;
  ASSERT_EQ(OpenFile(dir.Long("s.ini"), Access::kWrite, Share::kRead, Disposition::kOpenExisting,
                     &writer),
            FileError::kNone);
  EXPECT_EQ(UpdateFileAtomically(dir.Long("s.ini"), append("d"), LockWait::kFail),
            FileError::kSharingViolation);
  writer.Close();
  EXPECT_EQ(dir.Read("s.ini"), "abc");
  std::filesystem::create_directory(dir.Path("d"));
  EXPECT_EQ(UpdateFileAtomically(dir.Long("d"), append("x")), FileError::kAccessDenied);
  // Asked once at the end, so it covers the declined and refused updates as well as those that
  // went through.
  EXPECT_FALSE(dir.HasLeftovers());
}

TEST(WinUpdateFileAtomically, ConcurrentUpdatersLoseNoEdit) {
  TempFolder dir;
  constexpr int kEach = 20;
  // Returns nothing, as ASSERT_EQ needs; a failure ends the loop of that thread only.
  auto run = [&](char mark) {
    for (int i = 0; i < kEach; ++i) {
      ASSERT_EQ(UpdateFileAtomically(dir.Long("count.txt"),
                                     [mark](std::string* bytes) {
                                       bytes->push_back(mark);
                                       return true;
                                     }),
                FileError::kNone);
    }
  };
  std::thread a(run, 'a'), b(run, 'b');
  a.join();
  b.join();
  const std::string content = dir.Read("count.txt");
  // Each update reads, appends and replaces, so two overlapping ones could both start from the
  // same content and one mark would vanish. The marks are counted rather than compared in order,
  // because the threads interleave freely.
  EXPECT_EQ(std::count(content.begin(), content.end(), 'a'), kEach);
  EXPECT_EQ(std::count(content.begin(), content.end(), 'b'), kEach);
}

TEST(WinInstanceLock, SecondTakerLearnsTheHolder) {
  TempFolder dir;
  uint32_t holder = 1;
  // Held by pointer so that reset can release the lock in mid-test while second is still there to
  // try again.
  auto first = std::make_unique<InstanceLock>();
  ASSERT_EQ(first->Take(dir.Long("qodFileRepHelper.lock"), &holder), InstanceLock::Result::kTaken);
  // Started at 1, so the 0 shows that Take writes it when nobody else holds the lock.
  EXPECT_EQ(holder, 0u);
  EXPECT_EQ(dir.Read("qodFileRepHelper.lock"), std::to_string(GetCurrentProcessId()) + "\n");
  InstanceLock second;
  // Both locks belong to this process, so the refusal comes from the lock object that holds the
  // file, not from a difference of process.
  EXPECT_EQ(second.Take(dir.Long("qodFileRepHelper.lock"), &holder),
            InstanceLock::Result::kHeldElsewhere);
  EXPECT_EQ(holder, GetCurrentProcessId());
  first.reset();
  EXPECT_EQ(second.Take(dir.Long("qodFileRepHelper.lock"), &holder), InstanceLock::Result::kTaken);
  // A lock file that cannot be made is told apart from one that is held.
  EXPECT_EQ(InstanceLock().Take(dir.Long("gone\\x.lock"), &holder), InstanceLock::Result::kFailed);
}

TEST(WinModulePath, IsTheProgramsDrivePath) {
  std::string path;
  ASSERT_TRUE(ReadModulePath(&path));
  wchar_t own[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, own, MAX_PATH);
  char expected[MAX_PATH * 2];
  // The path is expected in code page 936 (GBK), where a character takes up to two bytes, hence
  // the doubled buffer. Since n leaves out the terminating zero, the result has none either and
  // its length comes from bytes.
  const int bytes = WideCharToMultiByte(936, 0, own, static_cast<int>(n), expected, sizeof expected,
                                        nullptr, nullptr);
  EXPECT_EQ(path, std::string(expected, bytes));
  EXPECT_EQ(path.substr(1, 2), ":\\");
  // Ties the test to the name of its own executable; renaming the build target means changing it
  // here too.
  EXPECT_TRUE(path.ends_with("win_platform_file_tests.exe"));
  EXPECT_TRUE(BackendConfigurationFileNames().empty());
}

TEST(WinNativeFile, ReadsOnlyRegularFilesWithinTheLimit) {
  TempFolder dir;
  dir.Write("list.txt", "C:\\www\r\n");
  std::string bytes;
  const std::string path = dir.Path("list.txt").string();
  EXPECT_EQ(ReadNativeFile(path, 100, &bytes), NativeReadError::kNone);
  EXPECT_EQ(bytes, "C:\\www\r\n");
  // The file has 8 bytes and the limit is 3. The content read before must be gone as well, so a
  // caller cannot take it for this file's.
  EXPECT_EQ(ReadNativeFile(path, 3, &bytes), NativeReadError::kTooLarge);
  EXPECT_TRUE(bytes.empty());
  EXPECT_EQ(ReadNativeFile(dir.Path().string(), 100, &bytes), NativeReadError::kNotRegular);
  EXPECT_EQ(ReadNativeFile(path + ".none", 100, &bytes), NativeReadError::kNotFound);
  // A pipe with nobody writing into it is neither read nor waited on.
  const std::string pipe = "\\\\.\\pipe\\qod-native-" + std::to_string(GetCurrentProcessId());
  // The server end neither connects nor writes, so an attempt to read the pipe could block;
  // getting an answer at all is part of the check.
  HANDLE server =
      CreateNamedPipeA(pipe.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 64, 64, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  EXPECT_EQ(ReadNativeFile(pipe, 100, &bytes), NativeReadError::kNotRegular);
  CloseHandle(server);
}

}  // namespace
}  // namespace plat
