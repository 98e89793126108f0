/*
 * Turns what Win32 reports about paths, times, open handles and errors into the forms the portable
 * code compares and returns; nothing here keeps state.
 */
#include "platform/win32/file_identity.h"

#include "platform/win32/pinned_path.h"

namespace plat::win {

std::wstring LongPath(std::u16string_view path) {
  std::wstring wide(reinterpret_cast<const wchar_t*>(path.data()), path.size());
  // Only a drive letter with a backslash matches: "C:\a" becomes "\\?\C:\a", while "C:a", shares
  // and already prefixed paths pass unchanged.
  if (wide.size() >= 3 && wide[1] == L':' && wide[2] == L'\\') return L"\\\\?\\" + wide;
  return wide;
}

int64_t NsSinceEpoch(int64_t fileTime) {
  constexpr int64_t kEpochTicks = 116444736000000000;  // 1970-01-01 in ticks since 1601
  // One second past the epoch is 10,000,000 ticks, giving 1,000,000,000 ns; earlier times come out
  // negative.
  return (fileTime - kEpochTicks) * 100;
}

bool FactsOf(HANDLE handle, HandleFacts* facts) {
  BY_HANDLE_FILE_INFORMATION info;
  FILE_BASIC_INFO basic;
  // Every query runs before the first write to `facts`, so a failure leaves the caller's struct
  // untouched.
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info) ||
      !GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) {
    return false;
  }
  FileIdentity& id = facts->identity;
  // The cast must precede the shift, since shifting a 32-bit value by 32 is undefined; high 1, low
  // 0 gives 4294967296.
  id.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  id.modifiedNs = NsSinceEpoch(basic.LastWriteTime.QuadPart);
  id.changedNs = NsSinceEpoch(basic.ChangeTime.QuadPart);
  id.inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  id.device = info.dwVolumeSerialNumber;
  facts->attributes = info.dwFileAttributes;
  facts->links = info.nNumberOfLinks;
  return true;
}

bool PathLeadsElsewhere(DWORD error) {
  // Original::Open reports these as kChanged, other errors except a sharing violation as kFailed.
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == kLinkOnTheWay ||
         error == ERROR_INVALID_NAME || error == ERROR_BAD_PATHNAME;
}

BackupError BackupErrorOf(DWORD error) {
  switch (error) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return BackupError::kNoSpace;
    case ERROR_CRC:
    case ERROR_IO_DEVICE:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
      return BackupError::kIoError;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_PRIVILEGE_NOT_HELD:
      return BackupError::kAccessDenied;
    case kLinkOnTheWay:
      return BackupError::kInTheWay;
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BUFFER_OVERFLOW:
      return BackupError::kTooLong;
    default:
      return BackupError::kOther;
  }
}

}  // namespace plat::win
