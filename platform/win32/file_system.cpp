#include "platform/file_system.h"

#include <windows.h>

#include <algorithm>
#include <string>

#include "platform/win32/file_identity.h"
#include "platform/win32/handle.h"

namespace plat {
namespace {

using win::LongPath;

// Broader than a missing file: a bad name, an absent drive, a drive without a medium or an
// overlong path also counts as not found.
FileError ErrorFromWin32(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_NOT_READY:
    case ERROR_BAD_NETPATH:
    case ERROR_FILENAME_EXCED_RANGE:
      return FileError::kNotFound;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return FileError::kSharingViolation;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_CANT_ACCESS_FILE:
      return FileError::kAccessDenied;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return FileError::kExists;
    default:
      return FileError::kOther;
  }
}

DWORD ShareMode(Share share) {
  // FILE_SHARE_DELETE lets an atomic update rename its new file over one a reader holds, as
  // Linux always allows; a handle that shares nothing keeps even that out.
  switch (share) {
    case Share::kNone:
      return 0;
    case Share::kRead:
      return FILE_SHARE_READ | FILE_SHARE_DELETE;
    case Share::kReadWrite:
      return FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  }
  // Reached only by a value outside the enum, which then shares nothing, the strictest mode.
  return 0;
}

HANDLE AsHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

// The source is left at -1, so only one of the two objects closes the handle.
File::File(File&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    // The handle held so far is closed first, or overwriting it would leak it.
    Close();
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

File::~File() { Close(); }

bool File::Size(uint64_t* size) const {
  LARGE_INTEGER length;
  if (handle_ < 0 || !GetFileSizeEx(AsHandle(handle_), &length)) return false;
  *size = static_cast<uint64_t>(length.QuadPart);
  return true;
}

// Reads until `capacity` is reached or the file ends, so true with `*got` below `capacity` means
// end of file. After a failure `*got` still counts the bytes that arrived before it.
bool File::Read(void* buffer, size_t capacity, size_t* got) {
  *got = 0;
  if (handle_ < 0) return false;
  char* out = static_cast<char*>(buffer);
  while (*got < capacity) {
    // ReadFile counts in 32 bits: a request of 4 GiB cast directly would become 0 and look like
    // the end of the file. Capped at 1 GiB, it takes four rounds.
    const DWORD asked = static_cast<DWORD>(std::min<size_t>(capacity - *got, 1u << 30));
    DWORD n = 0;
    if (!ReadFile(AsHandle(handle_), out + *got, asked, &n, nullptr)) return false;
    if (n == 0) break;
    *got += n;
  }
  return true;
}

// True only when every byte was taken; after a failure part of the data may already be in the
// file.
bool File::Write(const void* data, size_t size) {
  if (handle_ < 0) return false;
  const char* in = static_cast<const char*>(data);
  while (size > 0) {
    const DWORD asked = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
    DWORD n = 0;
    // A write that succeeds with 0 bytes counts as a failure, or the loop would never end.
    if (!WriteFile(AsHandle(handle_), in, asked, &n, nullptr) || n == 0) return false;
    in += n;
    size -= n;
  }
  return true;
}

bool File::SeekToEnd() {
  LARGE_INTEGER zero{};
  return handle_ >= 0 && SetFilePointerEx(AsHandle(handle_), zero, nullptr, FILE_END);
}

// SetEndOfFile works at the file pointer, so the pointer is moved first and stays at `size`
// afterwards. A `size` beyond the present end extends the file.
bool File::Truncate(uint64_t size) {
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(size);
  return handle_ >= 0 && SetFilePointerEx(AsHandle(handle_), at, nullptr, FILE_BEGIN) &&
         SetEndOfFile(AsHandle(handle_));
}

void File::Close() {
  if (handle_ >= 0) {
    CloseHandle(AsHandle(handle_));
    handle_ = -1;
  }
}

FileError OpenFile(std::u16string_view path, Access access, Share share, Disposition disposition,
                   File* out) {
  // Closed before the open, so a failed call leaves `out` closed, and its old handle cannot block
  // a new open of the same file.
  out->Close();
  DWORD desired = 0;
  switch (access) {
    case Access::kRead:
      desired = GENERIC_READ;
      break;
    case Access::kWrite:
      desired = GENERIC_WRITE;
      break;
    case Access::kReadWrite:
      desired = GENERIC_READ | GENERIC_WRITE;
      break;
  }
  DWORD create = OPEN_EXISTING;
  switch (disposition) {
    case Disposition::kOpenExisting:
      create = OPEN_EXISTING;
      break;
    case Disposition::kOpenAlways:
      create = OPEN_ALWAYS;
      break;
    case Disposition::kCreateNew:
      create = CREATE_NEW;
      break;
    case Disposition::kCreateAlways:
      create = CREATE_ALWAYS;  // truncates only once the share modes allow the open
      break;
  }
  win::Handle file(CreateFileW(LongPath(path).c_str(), desired, ShareMode(share), nullptr, create,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
  // A directory opens only with backup semantics: there, but no file (access denied).
  if (!file.valid()) return ErrorFromWin32(GetLastError());
  // A pipe, a console or another device: never read as a file.
  if (GetFileType(file.get()) != FILE_TYPE_DISK) return FileError::kAccessDenied;
  // Release hands the handle over to `out`, whose Close ends it from now on.
  out->handle_ = reinterpret_cast<intptr_t>(file.Release());
  return FileError::kNone;
}

// Calls `visit` for each match until it returns false. The result tells whether a first match was
// found, so it is true even when `visit` stops at once; a pattern such as C:\a\* also yields the
// "." and ".." entries.
bool FindEntries(std::u16string_view pattern,
                 const std::function<bool(const DirectoryEntry&)>& visit) {
  // Emptiness is tested first because back() needs at least one character.
  if (pattern.empty() || pattern.back() == u'\\') return false;
  WIN32_FIND_DATAW found;
  // FindExInfoBasic leaves out the short 8.3 names, which are not used here.
  HANDLE first = FindFirstFileExW(LongPath(pattern).c_str(), FindExInfoBasic, &found,
                                  FindExSearchNameMatch, nullptr, 0);
  if (first == INVALID_HANDLE_VALUE) return false;
  do {
    DirectoryEntry entry;
    entry.name.assign(reinterpret_cast<const char16_t*>(found.cFileName));
    entry.isDirectory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // The high half is widened before the shift: high 1 and low 5 give 4294967301 bytes.
    entry.size = entry.isDirectory
                     ? 0
                     : (static_cast<uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
    if (!visit(entry)) break;
  } while (FindNextFileW(first, &found));
  FindClose(first);
  return true;
}

FileError MakeDirectory(std::u16string_view path) {
  if (CreateDirectoryW(LongPath(path).c_str(), nullptr)) return FileError::kNone;
  return ErrorFromWin32(GetLastError());
}

// DeleteFileW removes neither a directory nor a read-only file; false does not say which reason
// applied.
bool RemoveFile(std::u16string_view path) { return DeleteFileW(LongPath(path).c_str()) != 0; }

bool ReplaceFileWith(std::u16string_view from, std::u16string_view to) {
  const std::wstring target = LongPath(to);
  // A read-only file is not replaced; a reader holding it open is waited out a moment.
  SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_ARCHIVE);
  for (int attempt = 1;; ++attempt) {
    if (MoveFileExW(LongPath(from).c_str(), target.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return true;
    }
    const DWORD error = GetLastError();
    if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || attempt >= 31) {
      return false;
    }
    Sleep(100);
  }
}

bool SetArchiveOnlyAttributes(std::u16string_view path) {
  const std::wstring target = LongPath(path);
  const DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return false;
  }
  // This replaces the whole set, so read-only, hidden and system are cleared along with the rest.
  return SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_ARCHIVE) != 0;
}

bool FileCreationTime(std::u16string_view path, int64_t* seconds) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(LongPath(path).c_str(), GetFileExInfoStandard, &data)) return false;
  // The two 32-bit halves form one count of 100 ns ticks since 1601; below it becomes nanoseconds
  // since 1970, then whole seconds.
  const int64_t ticks = (static_cast<int64_t>(data.ftCreationTime.dwHighDateTime) << 32) |
                        data.ftCreationTime.dwLowDateTime;
  *seconds = win::NsSinceEpoch(ticks) / 1000000000;
  return true;
}

FileKind QueryFileKind(std::u16string_view path) {
  // Opened without FILE_FLAG_OPEN_REPARSE_POINT, so a link is seen as what it points to; no data
  // access, so no share mode of another opener is in the way.
  win::Handle handle(CreateFileW(LongPath(path).c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle.valid()) {
    const DWORD error = GetLastError();
    // Only errors that say nothing is there count as missing; access denied, for one, gives
    // kUnknown, so a caller does not take an unreadable path for a free one.
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
                   error == ERROR_INVALID_NAME || error == ERROR_BAD_PATHNAME ||
                   error == ERROR_INVALID_DRIVE || error == ERROR_DIRECTORY
               ? FileKind::kMissing
               : FileKind::kUnknown;
  }
  // The type is settled before the attributes are asked for, since those exist only for a file or
  // directory on a disk.
  switch (GetFileType(handle.get())) {
    case FILE_TYPE_DISK:
      break;
    case FILE_TYPE_PIPE:
      return FileKind::kFifo;
    case FILE_TYPE_CHAR:
      return FileKind::kCharacterDevice;
    default:
      return FileKind::kOther;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle.get(), &info)) return FileKind::kUnknown;
  return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? FileKind::kDirectory
                                                            : FileKind::kRegular;
}

}  // namespace plat
