#include "platform/native_file.h"

#include <windows.h>

#include <string>

#include "platform/code_page.h"
#include "platform/win32/handle.h"

namespace plat {
namespace {

NativeReadError ErrorFromWin32(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BAD_NETPATH:
      return NativeReadError::kNotFound;
    case ERROR_ACCESS_DENIED:
      return NativeReadError::kAccessDenied;
    default:
      return NativeReadError::kOther;
  }
}

}  // namespace

NativeReadError ReadNativeFile(std::string_view nativePath, uint64_t maxBytes, std::string* bytes) {
  bytes->clear();
  if (nativePath.empty() || nativePath.find('\0') != std::string_view::npos) {
    return NativeReadError::kNotFound;
  }
  // The command line's text is in the ANSI code page.
  const std::u16string wide = GbkToWide(nativePath);
  // Backup semantics open a directory too, so it is told apart from a file that is missing.
  win::Handle file(CreateFileW(reinterpret_cast<const wchar_t*>(wide.c_str()), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return ErrorFromWin32(GetLastError());
  // A pipe, a console or another device: never read, never waited on.
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(file.get()) != FILE_TYPE_DISK) return NativeReadError::kNotRegular;
  if (!GetFileInformationByHandle(file.get(), &info)) return ErrorFromWin32(GetLastError());
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return NativeReadError::kNotRegular;
  const uint64_t size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (size > maxBytes) return NativeReadError::kTooLarge;

  // Read to the end rather than trust the size: the file may grow meanwhile.
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) {
      const NativeReadError error = ErrorFromWin32(GetLastError());
      bytes->clear();
      return error;
    }
    if (got == 0) break;
    if (bytes->size() + got > maxBytes) {
      bytes->clear();
      return NativeReadError::kTooLarge;
    }
    bytes->append(buffer, got);
  }
  return NativeReadError::kNone;
}

}  // namespace plat
