#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// Files as the core sees them: drive-form UTF-16 paths ("D:\web\a.php", optionally with the
// "\\?\" prefix); the backend maps them onto its own tree.
namespace plat {

enum class FileError {
  kNone,
  kNotFound,          // the file, a directory on the way or the drive is missing
  kSharingViolation,  // another opener's sharing rules forbid this open
  kAccessDenied,
  kExists,
  kOther,
};

enum class Access { kRead, kWrite, kReadWrite };
// What other openers may do while this handle is open.
enum class Share { kNone, kRead, kReadWrite };
enum class Disposition {
  kOpenExisting,   // fail when missing
  kOpenAlways,     // create when missing, never truncate
  kCreateNew,      // fail when present
  kCreateAlways,   // create or truncate
};

class File;
// CreateFileW with a share mode. Only a regular file (or a link to one) is opened: anything
// else is kAccessDenied, and opening never waits (a FIFO without a writer, a device).
FileError OpenFile(std::u16string_view path, Access access, Share share, Disposition disposition,
                   File* out);

// An open file. Sharing rules hold between every opener that goes through OpenFile.
class File {
 public:
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  ~File();

  bool IsOpen() const { return handle_ >= 0; }
  bool Size(uint64_t* size) const;
  // Reads up to `capacity` bytes; `*got` is what was read (0 at the end of the file).
  bool Read(void* buffer, size_t capacity, size_t* got);
  // Writes all bytes or fails.
  bool Write(const void* data, size_t size);
  bool SeekToEnd();
  bool Truncate(uint64_t size);
  void Close();

 private:
  friend FileError OpenFile(std::u16string_view, Access, Share, Disposition, File*);
  // A descriptor, or a Windows HANDLE (never negative when valid, -1 when not).
  intptr_t handle_ = -1;
};

struct DirectoryEntry {
  std::u16string name;  // the entry's own name, no directory part
  bool isDirectory = false;
  uint64_t size = 0;  // length of a file, as its directory entry gives it
};

// FindFirstFileW / FindNextFileW. Directory-entry search: the last component of `pattern` may hold the wildcards "*" and "?".
// Calls `visit` for each match ("." and ".." included, as the platform's search gives them)
// until it returns false. False when the search finds nothing or cannot start.
bool FindEntries(std::u16string_view pattern,
                 const std::function<bool(const DirectoryEntry&)>& visit);

FileError MakeDirectory(std::u16string_view path);  // CreateDirectoryW
bool RemoveFile(std::u16string_view path);         // DeleteFileW
// MoveFileExW(MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH): the file at `from` takes
// the place of the one at `to` (both in one directory) in a single step.
bool ReplaceFileWith(std::u16string_view from, std::u16string_view to);
// Replaces the whole content of a small file so that no reader ever sees it half written and
// concurrent updaters never lose each other's changes: under an exclusive lock the current bytes
// (empty when the file is missing) are handed to `edit`, and what it leaves is written to a
// temporary file in the same directory that is then renamed over the original. When `edit`
// returns false nothing is written. A symbolic link stays in place: the file it points to is
// the one replaced. Anything but a regular file is refused at once (kAccessDenied), never
// waited on.
// With LockWait::kFail a lock held by another opener ends the call at once with
// kSharingViolation, so the caller can apply its own retry rule.
enum class LockWait { kWait, kFail };
FileError UpdateFileAtomically(std::u16string_view path,
                               const std::function<bool(std::string* bytes)>& edit,
                               LockWait wait = LockWait::kWait);
// SetFileAttributesW(FILE_ATTRIBUTE_ARCHIVE). Leaves only the archive attribute: read-only (and hidden and system, where they exist) are
// removed. False when the file cannot be found or changed.
bool SetArchiveOnlyAttributes(std::u16string_view path);
// GetFileTime's creation time, in seconds since the epoch.
bool FileCreationTime(std::u16string_view path, int64_t* seconds);

// What a path names, a symbolic link followed (so a link to a file is a file). Reading a FIFO,
// a device or a socket as if it were a file can block or do harm: OpenFile and
// UpdateFileAtomically refuse everything but regular files, and this tells a caller what it met.
enum class FileKind {
  kMissing,      // nothing there, a dangling link included
  kUnknown,      // could not be looked at (no permission on the way, a loop of links)
  kRegular,
  kDirectory,
  kFifo,
  kCharacterDevice,
  kBlockDevice,
  kSocket,
  kOther,
};
FileKind QueryFileKind(std::u16string_view path);

}  // namespace plat
