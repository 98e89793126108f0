#include "platform/directory_watch.h"

#include <windows.h>

#include <string>

#include "platform/win32/watch_handle.h"

namespace plat {
namespace win {

Win32DirectoryWatch::~Win32DirectoryWatch() {
  // A read still armed writes into this watch until the system lets go of it: cancelled and
  // waited for here. Its aborted packet still reaches the port, which drops it.
  if (read_.armed.load()) {
    CancelIoEx(directory_, &read_);
    DWORD bytes = 0;
    GetOverlappedResult(directory_, &read_, &bytes, TRUE);
  }
  CloseHandle(directory_);
}

namespace {

constexpr std::u16string_view kLongPrefix = u"\\\\?\\";

const wchar_t* Wide(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

// Below the drive root the cleaning follows no link (a reparse point: symbolic link, junction,
// mount point), so a tree reached through one could never be cleaned: refused as the Linux
// build refuses it. The drive root itself is reached as every path through it is.
bool LinkBelowDriveRoot(const std::u16string& path) {
  const size_t start = path.starts_with(kLongPrefix) ? kLongPrefix.size() : 0;
  if (path.size() < start + 3 || path[start + 1] != u':' || path[start + 2] != u'\\') return false;
  size_t next = start + 3;
  while (next < path.size()) {
    size_t end = path.find(u'\\', next);
    if (end == std::u16string::npos) end = path.size();
    if (end > next) {
      const std::u16string prefix = path.substr(0, end);
      const DWORD attributes = GetFileAttributesW(Wide(prefix));
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return true;
      }
    }
    next = end + 1;
  }
  return false;
}

}  // namespace
}  // namespace win

std::unique_ptr<DirectoryWatch> OpenDirectoryWatch(std::u16string_view path, uint32_t* errorCode) {
  const std::u16string name(path);
  if (win::LinkBelowDriveRoot(name)) {
    *errorCode = kErrorCantResolveFilename;
    return nullptr;
  }
  // The reparse flag opens a link itself, never what it points at: swapped in after the check
  // above, it is seen below as no directory.
  const HANDLE directory =
      CreateFileW(win::Wide(name), FILE_LIST_DIRECTORY,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED | FILE_FLAG_OPEN_REPARSE_POINT,
                  nullptr);
  if (directory == INVALID_HANDLE_VALUE) {
    *errorCode = GetLastError();
    return nullptr;
  }
  // Backup semantics open a plain file too; ReadDirectoryChangesW would only fail later.
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(directory, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    const bool link = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    CloseHandle(directory);
    *errorCode = link ? kErrorCantResolveFilename : kErrorDirectory;
    return nullptr;
  }
  *errorCode = 0;
  return std::make_unique<win::Win32DirectoryWatch>(directory);
}

}  // namespace plat
