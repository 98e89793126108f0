#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

// What the cleaner needs of the file system beyond plain opens. Paths are drive-form long paths.
// No call here follows a symbolic link below the drive root, at any level of the path: a link
// named like a script, or a directory on the way swapped for a link, is neither read, rewritten
// nor backed up, and a link in the backup tree never redirects a copy.
namespace plat {

// Enough to tell that a file is still the one that was read.
struct FileIdentity {
  uint64_t size = 0;
  int64_t modifiedNs = 0;
  // Status-change time: set by the system on every write, rename or change of owner or mode,
  // never by a program that sets times, so it tells any later change from the one we saw.
  int64_t changedNs = 0;
  uint64_t inode = 0;
  uint64_t device = 0;
};

enum class EntryKind { kMissing, kPathMissing, kFile, kDirectory, kOther, kError };

// GetFileAttributesExW on the entry itself (a link is kOther). kMissing: no such entry;
// kPathMissing: a level above is missing, or is no directory (a link included).
EntryKind QueryEntry(std::u16string_view path, FileIdentity* identity);

// Reads the whole regular file, letting other readers in but no writer of ours; fails for a
// link, a file of `capacity` bytes or more, or one that changed size while being read.
bool ReadRegularFile(std::u16string_view path, uint64_t capacity, std::string* bytes,
                     FileIdentity* identity);

// ReadRegularFile that first hands the identity of the file it opened to `proceed`, which may
// decline the read: one open where a status query and an open were two. kNoFile: nothing
// there, a link, or no regular file; kFailed: a file that could not be read (whole).
enum class ReadOutcome { kRead, kNoFile, kDeclined, kFailed };
ReadOutcome ReadRegularFileIf(std::u16string_view path, uint64_t capacity,
                              const std::function<bool(const FileIdentity&)>& proceed,
                              std::string* bytes, FileIdentity* identity);

enum class RewriteResult {
  kDone,
  kChanged,   // the file is no longer the one that was read: nothing written
  kBusy,      // another process still has it open: nothing written
  kFailed,    // it cannot be written (no write permission, disk full...): nothing written
};

// What a rewrite that was done could not keep of the original: the process may not set it.
struct MetadataNotKept {
  bool mode = false;
  uint32_t originalMode = 0;  // the permission bits it had (07777), when `mode` is set
  bool accessControlList = false;
  std::vector<std::string> attributes;  // other extended attributes, by name
  bool empty() const { return !mode && !accessControlList && attributes.empty(); }
};

// Replaces the file's content with `data`, keeping its owner, group, permission bits, access
// control list and extended attributes, and only if the file still has the expected identity
// and no other process has it open (for writing, where the system grants no lease).
// Atomically as a rule: a temporary file in the same directory takes the content and what it
// can keep of the original, is flushed, and is renamed over the original. A file whose owner
// or group the process may not give (a Monitor that is not root) is rewritten in place
// instead, through a descriptor of the original, so it never changes hands; should that write
// fail, the original content is put back. `notKept`, when given, says what the file lost.
RewriteResult RewriteFileAtomically(std::u16string_view path, std::string_view data,
                                    const FileIdentity& expected,
                                    MetadataNotKept* notKept = nullptr);

// Whether files have the hidden and system attributes at all; where they have not, there is
// nothing to clear and ClearHiddenAndSystemAttributes need not be called.
bool HasHiddenAndSystemAttributes();

// SetFileAttributesW without hidden and system. Where the system has neither attribute there
// is nothing to clear, and it succeeds for an existing entry.
bool ClearHiddenAndSystemAttributes(std::u16string_view path);

}  // namespace plat
