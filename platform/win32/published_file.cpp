/*
 * Puts a file in place in one step: the bytes go to a temporary sibling first, and only a complete
 * one is moved over the target. PublishFile checks the path, writes, closes and moves in that
 * order, and deletes the temporary when the write or the move fails. FromWin32 folds the system's
 * errors into the few values a caller tells apart.
 */
#include "platform/published_file.h"

#include <windows.h>

#include <string>

#include "platform/win32/file_identity.h"
#include "platform/win32/handle.h"

namespace plat {
namespace {

FileError FromWin32(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_NOT_READY:
    case ERROR_BAD_NETPATH:
      return FileError::kNotFound;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return FileError::kSharingViolation;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
      return FileError::kAccessDenied;
    default:
      return FileError::kOther;
  }
}

}  // namespace

// Windows has no mode bits: the file takes the access list its folder passes on, which is
// what a collector of the same machine reads files by.
FileError PublishFile(std::u16string_view path, std::string_view bytes) {
  // Only a full drive path that ends in a file name passes, with or without the `\\?\` prefix:
  // `\\srv\x` fails the colon test, and `C:\out\` has nothing after its last backslash.
  const std::u16string_view bare = path.starts_with(u"\\\\?\\") ? path.substr(4) : path;
  const size_t slash = path.find_last_of(u'\\');
  if (bare.size() < 3 || bare[1] != u':' || bare[2] != u'\\' || slash + 1 == path.size()) {
    return FileError::kNotFound;
  }
  // `C:\out\a.txt` is first written as `C:\out\.a.txt.new`; sharing the folder keeps the move
  // within one volume.
  std::u16string temporary(path.substr(0, slash + 1));
  temporary.append(u".").append(path.substr(slash + 1)).append(u".new");
  const std::wstring from = win::LongPath(temporary);
  const std::wstring to = win::LongPath(path);
  FileError result = FileError::kNone;
  {
    // Opened without sharing, so the block has to close the handle before the move, which would
    // fail otherwise. CREATE_ALWAYS empties a temporary left by an earlier run.
    win::Handle out(CreateFileW(from.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out.valid()) return FromWin32(GetLastError());
    DWORD written = 0;
    if (bytes.size() > MAXDWORD ||
        !WriteFile(out.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written != bytes.size()) {
      result = FromWin32(GetLastError());
    }
  }
  if (result == FileError::kNone &&
      !MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    result = FromWin32(GetLastError());
  }
  if (result != FileError::kNone) DeleteFileW(from.c_str());
  return result;
}

}  // namespace plat
