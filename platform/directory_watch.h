#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Change listing of whole directory trees, delivered the way the Monitor's reader thread walks
// them: a change read armed on a directory fills the caller's buffer with FILE_NOTIFY_INFORMATION
// records and queues one completion packet (completion key, byte count) on a port.
namespace plat {

inline constexpr uint32_t kNotifyBufferBytes = 2097152;

// Record layout in the buffer, little-endian, each record on a 4-byte boundary:
//   uint32 next-entry offset (0 for the last), uint32 action, uint32 name length in bytes,
//   UTF-16 name (not terminated) relative to the watched directory, with backslashes.
enum NotifyAction : uint32_t {
  kActionAdded = 1,
  kActionRemoved = 2,
  kActionModified = 3,
  kActionRenamedOldName = 4,
  kActionRenamedNewName = 5,
};

// Win32 error numbers for a directory that cannot be opened.
inline constexpr uint32_t kErrorFileNotFound = 2;
inline constexpr uint32_t kErrorPathNotFound = 3;
inline constexpr uint32_t kErrorTooManyOpenFiles = 4;
inline constexpr uint32_t kErrorAccessDenied = 5;
inline constexpr uint32_t kErrorDirectory = 267;  // not a directory
// A link on the way below the drive root: the cleaning never follows one, so nothing under the
// directory could be cleaned (ERROR_CANT_RESOLVE_FILENAME, Windows' answer to a loop of links).
inline constexpr uint32_t kErrorCantResolveFilename = 1921;
// No watch left for the directory itself: the system's limit of watches is reached.
inline constexpr uint32_t kErrorNoSystemResources = 1450;

// A directory opened for change listing of its whole subtree. The kinds of change are those of
// a file or directory created, deleted, written, given new attributes or renamed.
class DirectoryWatch {
 public:
  virtual ~DirectoryWatch() = default;
  // Directories (drive form) whose watch the system refused since the last call because the
  // per-user limit of watches was reached; what lies below a refused directory is not watched
  // either, everything else stays watched.
  virtual std::vector<std::u16string> TakeRefusedDirectories() = 0;
};

// CreateFileW with FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED: opens `path`
// ("\\?\D:\web") for change listing; nullptr with a Win32 error number on failure.
std::unique_ptr<DirectoryWatch> OpenDirectoryWatch(std::u16string_view path, uint32_t* errorCode);

// What a completion packet names: an object of the caller's, bound with a watch (the Monitor's
// record of the watched directory) or posted with a packet of its own. The port hands it back
// untouched and never looks inside; no key at all (nullptr) is the reader thread's quit signal.
struct CompletionKey {};

// One packet taken from the port.
struct Completion {
  uint32_t bytes = 0;
  CompletionKey* key = nullptr;
};

// The completion queue that all watched directories report to.
class ChangePort {
 public:
  virtual ~ChangePort() = default;
  // CreateIoCompletionPort with an existing port. Binds a watch to this port; its packets carry
  // `key`.
  virtual bool Associate(DirectoryWatch& watch, CompletionKey& key) = 0;
  // ReadDirectoryChangesW, overlapped. Arms one change read. When changes are there, they are written into `buffer` and one packet
  // is queued; a packet of 0 bytes means the changes did not fit and are lost. One read may be
  // armed per watch at a time.
  virtual bool ReadChanges(DirectoryWatch& watch, void* buffer, uint32_t length) = 0;
  // GetQueuedCompletionStatus with INFINITE: waits without limit for the next packet.
  virtual Completion GetQueuedCompletion() = 0;
  // PostQueuedCompletionStatus: queues a packet of the caller's own (no key is the reader thread's quit signal).
  virtual bool PostQueuedCompletion(uint32_t bytes, CompletionKey* key) = 0;
};

// CreateIoCompletionPort with no handle: a new, empty port.
std::unique_ptr<ChangePort> CreateChangePort();

}  // namespace plat
