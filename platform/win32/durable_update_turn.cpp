// Windows primitives of UpdateFileAtomically. Updaters of one file meet on its update file,
// made with no sharing and marked for deletion: the one that holds it is the only updater, and
// the system removes it with a process killed at any moment. LockFileEx would not serve: its
// exclusive range fails every reader's ReadFile. The update file is also the new content, named
// over the file. Windows replaces no file that anyone holds open, so the rename itself tells of
// every other opener: while one holds the file the rename waits (kWait) or ends the call
// (kFail), and the file is read and edited again afterwards, since the opener may have been a
// writer.
#include <windows.h>

#include <algorithm>
#include <climits>
#include <string>

#include "platform/durable/primitives.h"
#include "platform/win32/file_identity.h"
#include "platform/win32/handle.h"
#include "platform/win32/pinned_path.h"
#include "platform/win32/unnamed_file.h"

namespace plat::durable {
namespace {

using win::Handle;

FileError FromWin32(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
      return FileError::kNotFound;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_CANT_ACCESS_FILE:
      return FileError::kAccessDenied;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return FileError::kSharingViolation;
    default:
      return FileError::kOther;
  }
}

// How long a rename waits for another opener (a reader, a scanner, an editor) to let go.
constexpr int kRenameTries = 500;
constexpr DWORD kRetryMs = 10;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool FinalPathOf(HANDLE handle, std::wstring* path) {
  std::wstring final(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetFinalPathNameByHandleW(
        handle, final.data(), static_cast<DWORD>(final.size()), FILE_NAME_NORMALIZED);
    if (n == 0) return false;
    if (n < final.size()) {
      final.resize(n);
      break;
    }
    final.resize(n + 1);
  }
  *path = std::move(final);
  return true;
}

// The real path of the file `path` names, every link on the way and at the name followed: a link
// the administrator put in place stays, and the file it points to is the one replaced. A missing
// file gets the real path of its folder.
bool FinalTarget(const std::wstring& path, std::wstring* target) {
  Handle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                          FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (file.valid()) return FinalPathOf(file.get(), target);
  if (GetLastError() != ERROR_FILE_NOT_FOUND) return false;
  Handle self(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                          FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (self.valid()) {  // a link that leads nowhere
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  const size_t slash = path.find_last_of(L'\\');
  if (slash == std::wstring::npos) return false;
  std::wstring parent = path.substr(0, slash);
  if (parent.ends_with(L':')) parent.push_back(L'\\');
  Handle folder(CreateFileW(parent.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!folder.valid() || !FinalPathOf(folder.get(), target)) {
    if (GetLastError() == ERROR_FILE_NOT_FOUND) SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  if (target->back() != L'\\') target->push_back(L'\\');
  target->append(path, slash + 1);
  return true;
}

bool ReadAll(HANDLE file, std::string* bytes) {
  bytes->clear();
  char chunk[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(file, chunk, sizeof chunk, &n, nullptr)) return false;
    if (n == 0) return true;
    bytes->append(chunk, n);
  }
}

// Waits for a share mode or a rename poll: neither can be waited on in the kernel.
bool Pause(bool wait, int* tries, int most) {
  if (!wait || ++*tries > most) return false;
  Sleep(kRetryMs);
  return true;
}

}  // namespace

struct UpdateTurn::Native {
  win::PinnedDirectory folder;
  std::wstring name;
  Handle update;  // the turn, and the new content
  Handle file;    // the file, open while it is read and edited
  bool waits = true;
  bool created = false;
  int tries = 0;
};

FileError UpdateTurn::Take(std::u16string_view path, LockWait wait) {
  auto native = std::make_shared<Native>();
  native->waits = wait == LockWait::kWait;
  std::wstring target;
  if (!FinalTarget(win::LongPath(path), &target)) return FromWin32(GetLastError());
  if (const DWORD error = native->folder.OpenParent(
          std::u16string_view(reinterpret_cast<const char16_t*>(target.data()), target.size()),
          &native->name)) {
    return FromWin32(error == win::kLinkOnTheWay ? ERROR_PATH_NOT_FOUND : error);
  }
  const std::wstring updateName = L"~qodFileRep-update-" + native->name;
  for (int tries = 0;;) {
    DWORD error = 0;
    native->update = win::CreateUnnamed(native->folder, updateName, &error);
    if (native->update.valid()) break;
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return FromWin32(error);
    // A leftover of an updater killed as it named its file is not open: it goes. One in use
    // stays, and we wait our turn.
    if (DeleteFileW(native->folder.Child(updateName).c_str())) continue;
    if (!Pause(native->waits, &tries, INT_MAX)) return FileError::kSharingViolation;
  }
  native_ = std::move(native);
  return FileError::kNone;
}

FileError UpdateTurn::Read(std::string* bytes) {
  Native& native = *native_;
  for (;;) {
    // Other writers of ours are kept out while the file is read and edited.
    DWORD error = 0;
    native.file = win::OpenIn(native.folder, native.name, GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_ALWAYS, 0, &error);
    if (!native.file.valid()) {
      if (error == ERROR_SHARING_VIOLATION && Pause(native.waits, &native.tries, INT_MAX)) continue;
      return FromWin32(error);
    }
    native.created = native.created || GetLastError() != ERROR_ALREADY_EXISTS;
    win::HandleFacts facts;
    if (!win::FactsOf(native.file.get(), &facts) || !facts.IsRegular()) {
      return FileError::kAccessDenied;
    }
    return ReadAll(native.file.get(), bytes) ? FileError::kNone : FromWin32(GetLastError());
  }
}

FileError UpdateTurn::Replace(const std::string& bytes, bool* again) {
  *again = false;
  Native& native = *native_;
  // The new file takes the place of the old one: it gets its attributes (the owner and the
  // inherited access list come with the same folder).
  FILE_BASIC_INFO basic{};
  GetFileInformationByHandleEx(native.file.get(), FileBasicInfo, &basic, sizeof basic);
  native.file.Reset();
  FILE_BASIC_INFO change{};
  change.FileAttributes = basic.FileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                                  FILE_ATTRIBUTE_ARCHIVE);
  if (change.FileAttributes == 0) change.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  LARGE_INTEGER zero{};
  HANDLE update = native.update.get();
  if (!SetFilePointerEx(update, zero, nullptr, FILE_BEGIN) || !SetEndOfFile(update) ||
      !win::WriteAllTo(update, bytes) ||
      !SetFileInformationByHandle(update, FileBasicInfo, &change, sizeof change) ||
      !FlushFileBuffers(update)) {
    return FromWin32(GetLastError());
  }
  const DWORD error = win::GiveName(update, native.folder, native.name, true);
  if (error == 0) {
    native.update.Reset();
    return FileError::kNone;
  }
  if ((error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) &&
      Pause(native.waits, &native.tries, kRenameTries)) {
    *again = true;
    return FileError::kSharingViolation;
  }
  return error == ERROR_ACCESS_DENIED ? FileError::kSharingViolation : FromWin32(error);
}

void UpdateTurn::Undo() {
  Native& native = *native_;
  native.file.Reset();
  native.update.Reset();
  if (native.created) DeleteFileW(native.folder.Child(native.name).c_str());
}

}  // namespace plat::durable
