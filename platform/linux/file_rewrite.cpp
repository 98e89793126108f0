#include "platform/file_rewrite.h"
#include "platform/held_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>

#include "platform/linux/descriptor.h"
#include "platform/linux/drive_table.h"
#include "platform/linux/folder.h"
#include "platform/linux/file_identity.h"
#include "platform/linux/host_path_at.h"

namespace plat {
namespace {

using host::Descriptor;
using host::IdentityOf;
using host::PathLeadsElsewhere;

// The most one read(2) returns (MAX_RW_COUNT): a read of more comes short though the file goes on.
constexpr size_t kMostPerRead = 0x7ffff000;

// Reads the whole regular file open as `fd`, letting other readers in but no writer of ours.
// The reads ask for one byte beyond the size: a regular file's read comes short only at its
// end, so a last read that comes short says the end was where the size said, as a further read
// of nothing would, without that read.
// `proceed`, when given, hears the identity of the open file before it is read and may decline.
// The file is the first `*length` bytes of `*buffer`, which is grown when it is too small.
ReadOutcome ReadOpenFileInto(int fd, uint64_t capacity,
                             const std::function<bool(const FileIdentity&)>* proceed,
                             std::string* buffer, size_t* length, FileIdentity* identity) {
  struct stat st;
  if (fstat(fd, &st) != 0) return ReadOutcome::kFailed;
  if (!S_ISREG(st.st_mode)) return ReadOutcome::kNoFile;
  if (static_cast<uint64_t>(st.st_size) >= capacity) return ReadOutcome::kFailed;
  if (proceed != nullptr && *proceed && !(*proceed)(IdentityOf(st))) return ReadOutcome::kDeclined;
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  if (fcntl(fd, F_OFD_SETLK, &lock) != 0) return ReadOutcome::kFailed;
  const size_t size = static_cast<size_t>(st.st_size);
  if (buffer->size() < size + 1) buffer->resize(size + 1);
  size_t got = 0;
  bool atEnd = false;
  while (got <= size) {
    const size_t asked = std::min<size_t>(size + 1 - got, kMostPerRead);
    const ssize_t n = read(fd, buffer->data() + got, asked);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      atEnd = n == 0;
      break;
    }
    got += static_cast<size_t>(n);
    if (static_cast<size_t>(n) < asked) {
      atEnd = true;
      break;
    }
  }
  if (!atEnd || got != size) return ReadOutcome::kFailed;
  *length = size;
  *identity = IdentityOf(st);
  return ReadOutcome::kRead;
}

ReadOutcome ReadOpenFile(int fd, uint64_t capacity,
                         const std::function<bool(const FileIdentity&)>* proceed,
                         std::string* bytes, FileIdentity* identity) {
  bytes->clear();
  size_t length = 0;
  const ReadOutcome outcome = ReadOpenFileInto(fd, capacity, proceed, bytes, &length, identity);
  if (outcome == ReadOutcome::kRead) bytes->resize(length);
  return outcome;
}

}  // namespace

EntryKind QueryEntry(std::u16string_view path, FileIdentity* identity) {
  const host::DriveParentAt directory(path);
  if (directory.fd() < 0) {
    return PathLeadsElsewhere(directory.error()) ? EntryKind::kPathMissing : EntryKind::kError;
  }
  struct stat st;
  if (fstatat(directory.fd(), directory.name().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return EntryKind::kMissing;
    return errno == ENOTDIR ? EntryKind::kPathMissing : EntryKind::kError;
  }
  if (identity != nullptr) *identity = IdentityOf(st);
  if (S_ISREG(st.st_mode)) return EntryKind::kFile;
  if (S_ISDIR(st.st_mode)) return EntryKind::kDirectory;
  return EntryKind::kOther;
}

bool ReadRegularFile(std::u16string_view path, uint64_t capacity, std::string* bytes,
                     FileIdentity* identity) {
  Descriptor file(
      host::OpenBelowDriveWithoutLinks(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (file.fd() < 0) return false;
  return ReadOpenFile(file.fd(), capacity, nullptr, bytes, identity) == ReadOutcome::kRead;
}

ReadOutcome ReadRegularFileIf(std::u16string_view path, uint64_t capacity,
                              const std::function<bool(const FileIdentity&)>& proceed,
                              std::string* bytes, FileIdentity* identity) {
  Descriptor file(host::OpenBelowDriveWithoutLinks(
      path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (file.fd() < 0) {
    // ENXIO: a socket, which is there but no file.
    return PathLeadsElsewhere(errno) || errno == ENXIO ? ReadOutcome::kNoFile
                                                        : ReadOutcome::kFailed;
  }
  return ReadOpenFile(file.fd(), capacity, &proceed, bytes, identity);
}

bool ReadRegularFileIn(const Folder& folder, std::u16string_view name, uint64_t capacity,
                       std::string* buffer, size_t* length, FileIdentity* identity) {
  const std::string hostName = host::WideToHostName(name);
  // One name, never "..": the open stays in the folder and refuses a link at the name.
  if (hostName.empty() || hostName == "." || hostName == ".." ||
      hostName.find('/') != std::string::npos) {
    return false;
  }
  Descriptor file(openat(folder.descriptor.fd(), hostName.c_str(),
                         O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (file.fd() < 0) return false;
  return ReadOpenFileInto(file.fd(), capacity, nullptr, buffer, length, identity) ==
         ReadOutcome::kRead;
}

bool HasHiddenAndSystemAttributes() { return false; }

HeldFile::~HeldFile() { Close(); }

void HeldFile::Close() {
  if (handle_ >= 0) close(static_cast<int>(handle_));
  handle_ = -1;
}

bool HeldFile::Open(std::u16string_view path) {
  Descriptor file(
      host::OpenBelowDriveWithoutLinks(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  struct stat st;
  if (file.fd() < 0 || fstat(file.fd(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  Close();
  handle_ = file.Release();
  identity_ = IdentityOf(st);
  return true;
}

bool HeldFile::ReadAt(uint64_t offset, void* buffer, size_t size, size_t* got) const {
  for (;;) {
    const ssize_t n = pread(static_cast<int>(handle_), buffer, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    *got = static_cast<size_t>(n);
    return true;
  }
}

bool HeldFile::Unchanged() const {
  struct stat st;
  if (fstat(static_cast<int>(handle_), &st) != 0) return false;
  // Not the status-change time: a copy held while its name is given to another content (the
  // undo of a restore) loses a link, and its content stays.
  return host::SameIdentity(IdentityOf(st), identity_);
}

bool ClearHiddenAndSystemAttributes(std::u16string_view path) {
  return QueryEntry(path, nullptr) == EntryKind::kFile;
}

}  // namespace plat
