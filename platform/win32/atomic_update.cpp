#include <windows.h>

#include <algorithm>
#include <string>

#include "platform/file_system.h"
#include "platform/win32/file_identity.h"
#include "platform/win32/handle.h"

namespace plat {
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

// How long a rename over the file waits for a foreign opener without FILE_SHARE_DELETE (a
// scanner, an editor) to let go.
constexpr int kRenameTries = 50;
constexpr DWORD kRetryMs = 10;

// The path of the file a link at `path` points to, or `path` itself.
bool FinalTarget(const std::wstring& path, std::wstring* target) {
  Handle probe(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                           nullptr));
  BY_HANDLE_FILE_INFORMATION info;
  if (!probe.valid() || !GetFileInformationByHandle(probe.get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    *target = path;
    return true;
  }
  // A link the administrator put in place stays: the file it points to is the one replaced.
  Handle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, 0, nullptr));
  if (!file.valid()) return false;
  std::wstring final(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetFinalPathNameByHandleW(file.get(), final.data(),
                                              static_cast<DWORD>(final.size()), FILE_NAME_NORMALIZED);
    if (n == 0) return false;
    if (n < final.size()) {
      final.resize(n);
      break;
    }
    final.resize(n + 1);
  }
  *target = std::move(final);
  return true;
}

struct Locked {
  Handle file;
  bool created = false;
};

// The share mode is the lock: read and delete are shared, so readers go on and the new file can
// be renamed over this one, but no other writer or updater opens it meanwhile. LockFileEx is not
// used for this: its exclusive range would also fail every reader's ReadFile. A share mode cannot
// be waited on, so waiting polls. An updater that renamed a new file over the path meanwhile
// leaves us holding a file nobody will read again: that case starts over.
DWORD LockCurrentFile(const std::wstring& path, bool wait, Locked* locked) {
  for (;;) {
    locked->file.Reset(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!locked->file.valid()) {
      const DWORD error = GetLastError();
      if (error == ERROR_SHARING_VIOLATION && wait) {
        Sleep(kRetryMs);
        continue;
      }
      return error;
    }
    locked->created = GetLastError() != ERROR_ALREADY_EXISTS;
    if (GetFileType(locked->file.get()) != FILE_TYPE_DISK) return ERROR_ACCESS_DENIED;
    win::HandleFacts held, current;
    if (!win::FactsOf(locked->file.get(), &held)) return ERROR_ACCESS_DENIED;
    Handle now(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (now.valid() && win::FactsOf(now.get(), &current) &&
        current.identity.inode == held.identity.inode &&
        current.identity.device == held.identity.device) {
      return 0;
    }
  }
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

bool WriteAll(HANDLE file, const std::string& bytes) {
  for (size_t done = 0; done < bytes.size();) {
    DWORD n = 0;
    const DWORD asked = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
    if (!WriteFile(file, bytes.data() + done, asked, &n, nullptr) || n == 0) return false;
    done += n;
  }
  return true;
}

}  // namespace

FileError UpdateFileAtomically(std::u16string_view path,
                               const std::function<bool(std::string* bytes)>& edit,
                               LockWait wait) {
  std::wstring target;
  if (!FinalTarget(win::LongPath(path), &target)) return FromWin32(GetLastError());
  const size_t slash = target.find_last_of(L'\\');
  if (slash == std::wstring::npos) return FileError::kNotFound;

  Locked locked;
  if (const DWORD error = LockCurrentFile(target, wait == LockWait::kWait, &locked)) {
    if (locked.created) DeleteFileW(target.c_str());
    return FromWin32(error);
  }
  FileError result = FileError::kNone;
  std::string bytes;
  // Named for this process and this file: updaters of other files never meet on it, and one of
  // this file is kept out by the share mode.
  const std::wstring temporary = target.substr(0, slash + 1) + L"." + target.substr(slash + 1) +
                                 L"." + std::to_wstring(GetCurrentProcessId());
  if (!ReadAll(locked.file.get(), &bytes)) {
    result = FromWin32(GetLastError());
  } else if (!edit(&bytes)) {
    result = FileError::kOther;
  } else {
    // The new file takes the place of the old one: it gets its attributes (the owner and the
    // inherited access list come with the same folder).
    FILE_BASIC_INFO basic{};
    GetFileInformationByHandleEx(locked.file.get(), FileBasicInfo, &basic, sizeof basic);
    DWORD attributes = basic.FileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                               FILE_ATTRIBUTE_ARCHIVE);
    Handle out(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           attributes ? attributes : FILE_ATTRIBUTE_NORMAL, nullptr));
    bool moved = false;
    if (!out.valid() || !WriteAll(out.get(), bytes) || !FlushFileBuffers(out.get())) {
      result = FromWin32(GetLastError());
    } else {
      out.Reset();
      for (int attempt = 0; attempt < kRenameTries && !moved; ++attempt) {
        moved = MoveFileExW(temporary.c_str(), target.c_str(),
                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
        const DWORD error = GetLastError();
        if (!moved && error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) break;
        if (!moved) Sleep(kRetryMs);
      }
      if (!moved) result = FromWin32(GetLastError());
    }
    out.Reset();
    if (!moved) DeleteFileW(temporary.c_str());
  }
  locked.file.Reset();
  if (result != FileError::kNone && locked.created) DeleteFileW(target.c_str());
  return result;
}

}  // namespace plat
