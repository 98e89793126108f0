#include "platform/file_rewrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/linux/host_path.h"
#include "platform/linux/host_path_at.h"
#include "platform/linux/metadata_copy.h"
#include "platform/linux/open_writers.h"
#include "platform/linux/rewrite_leftover.h"
#include "platform/linux/descriptor.h"

namespace plat {
namespace {

FileIdentity IdentityOf(const struct stat& st) {
  FileIdentity id;
  id.size = static_cast<uint64_t>(st.st_size);
  id.modifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  id.changedNs = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  id.inode = st.st_ino;
  id.device = st.st_dev;
  return id;
}

bool SameIdentity(const FileIdentity& a, const FileIdentity& b) {
  return a.size == b.size && a.modifiedNs == b.modifiedNs && a.inode == b.inode &&
         a.device == b.device;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

using host::Descriptor;

// Holds a write lease on the original for the last check and the rename: the kernel grants it
// only while no other process has the file open, so a writer still copying the file in never
// loses what it writes after our rename.
class WriteLease {
 public:
  WriteLease(int fd, const struct stat& st) : fd_(fd) {
    held_ = fcntl(fd_, F_SETLEASE, F_WRLCK) == 0;
    if (held_) {
      busy_ = false;
    } else if (errno == EAGAIN || errno == EBUSY) {
      busy_ = true;
    } else {
      // Only a file's owner (or a holder of CAP_LEASE) may take a lease, and not every file
      // system grants one: a writer that /proc shows holding the file stands in for a refusal.
      busy_ = host::AnotherProcessHasOpenForWriting(st.st_dev, st.st_ino);
    }
  }
  ~WriteLease() {
    if (held_) fcntl(fd_, F_SETLEASE, F_UNLCK);
  }
  bool busy() const { return busy_; }
  // A lease held is being broken: another process is opening the file and waits for us.
  bool broken() const { return held_ && fcntl(fd_, F_GETLEASE) != F_WRLCK; }

 private:
  int fd_;
  bool held_;
  bool busy_;
};

// The path no longer leads to a file: it is gone, or a link took a name on the way.
bool PathLeadsElsewhere(int error) {
  return error == ENOENT || error == ENOTDIR || error == ELOOP || error == EXDEV;
}

// The file at `target` in `directory` is still the one that was read.
bool StillTheFileRead(int directory, const std::string& target, const FileIdentity& expected) {
  struct stat now;
  return fstatat(directory, target.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
         SameIdentity(IdentityOf(now), expected);
}

bool WriteAllAt(int fd, std::string_view data) {
  for (off_t at = 0; !data.empty();) {
    const ssize_t n = pwrite(fd, data.data(), data.size(), at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
    at += n;
  }
  return true;
}

bool ReadAllAt(int fd, size_t size, std::string* bytes) {
  bytes->assign(size, '\0');
  for (size_t got = 0; got < size;) {
    const ssize_t n = pread(fd, bytes->data() + got, size - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

// A file whose owner or group this process may not give is rewritten through a descriptor of
// its own, so it never changes hands. The write is not atomic: the content is read once more
// first, under the same checks, and put back should the write fail.
RewriteResult RewriteInPlace(int directory, const std::string& target, std::string_view data,
                             const FileIdentity& expected, MetadataNotKept* notKept) {
  Descriptor file(openat(directory, target.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (file.fd() < 0) {
    return PathLeadsElsewhere(errno) ? RewriteResult::kChanged : RewriteResult::kFailed;
  }
  struct stat st;
  if (fstat(file.fd(), &st) != 0 || !S_ISREG(st.st_mode)) return RewriteResult::kFailed;
  if (!SameIdentity(IdentityOf(st), expected)) return RewriteResult::kChanged;
  std::string old;
  if (!ReadAllAt(file.fd(), static_cast<size_t>(st.st_size), &old)) return RewriteResult::kFailed;
  const std::vector<std::string> names = host::ExtendedAttributeNames(file.fd());
  WriteLease lease(file.fd(), st);
  if (lease.busy()) return RewriteResult::kBusy;
  struct stat now;
  if (!StillTheFileRead(directory, target, expected) || fstat(file.fd(), &now) != 0 ||
      !SameIdentity(IdentityOf(now), expected)) {
    return RewriteResult::kChanged;
  }
  if (!WriteAllAt(file.fd(), data) || ftruncate(file.fd(), static_cast<off_t>(data.size())) != 0 ||
      fsync(file.fd()) != 0) {
    if (WriteAllAt(file.fd(), old)) {
      if (ftruncate(file.fd(), static_cast<off_t>(old.size())) == 0) fsync(file.fd());
    }
    return RewriteResult::kFailed;
  }
  host::NoteLostModeAndAttributes(file.fd(), st, names, notKept);
  return RewriteResult::kDone;
}

}  // namespace

EntryKind QueryEntry(std::u16string_view path, FileIdentity* identity) {
  std::string name;
  Descriptor directory(host::OpenDriveParentWithoutLinks(path, &name));
  if (directory.fd() < 0) {
    return PathLeadsElsewhere(errno) ? EntryKind::kPathMissing : EntryKind::kError;
  }
  struct stat st;
  if (fstatat(directory.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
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
  struct stat st;
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  if (fstat(file.fd(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<uint64_t>(st.st_size) >= capacity || fcntl(file.fd(), F_OFD_SETLK, &lock) != 0) {
    return false;
  }
  bytes->assign(static_cast<size_t>(st.st_size), '\0');
  size_t got = 0;
  while (got < bytes->size()) {
    ssize_t n = read(file.fd(), bytes->data() + got, bytes->size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  char extra;
  if (got != bytes->size() || read(file.fd(), &extra, 1) != 0) return false;
  *identity = IdentityOf(st);
  return true;
}

RewriteResult RewriteFileAtomically(std::u16string_view path, std::string_view data,
                                    const FileIdentity& expected, MetadataNotKept* notKept) {
  MetadataNotKept unused;
  if (notKept == nullptr) notKept = &unused;
  *notKept = MetadataNotKept();
  // Every step below works in this one directory, reached without a link, so the temporary
  // name costs no path length and the rename lands where the checks looked, however long the
  // path above it is and whatever is renamed above it meanwhile.
  std::string target;
  Descriptor directory(host::OpenDriveParentWithoutLinks(path, &target));
  if (directory.fd() < 0) {
    return PathLeadsElsewhere(errno) ? RewriteResult::kChanged : RewriteResult::kFailed;
  }
  Descriptor original(
      openat(directory.fd(), target.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (original.fd() < 0) {
    return PathLeadsElsewhere(errno) ? RewriteResult::kChanged : RewriteResult::kFailed;
  }
  struct stat st;
  if (fstat(original.fd(), &st) != 0 || !S_ISREG(st.st_mode)) return RewriteResult::kFailed;
  if (!SameIdentity(IdentityOf(st), expected)) return RewriteResult::kChanged;
  // A file nobody may write stays as it is, also for a privileged Monitor.
  if ((st.st_mode & 0222) == 0) return RewriteResult::kFailed;

  // The new content has no name until it is complete: a Monitor killed before the rename
  // leaves nothing behind.
  Descriptor temp(openat(directory.fd(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  // Owner and group first: a change of owner clears setuid, setgid and file capabilities. Only
  // root hands a file to another owner; anyone else may not make the site's file its own.
  // A directory this process may not write is no reason to leave a file it may write.
  const bool given = temp.fd() >= 0 && fchown(temp.fd(), st.st_uid, st.st_gid) == 0;
  if (!given) {
    if (errno != EACCES && errno != EPERM && errno != EINVAL) return RewriteResult::kFailed;
    // Our own descriptor of the original would count as another opener against the lease.
    original.Close();
    temp.Close();
    return RewriteInPlace(directory.fd(), target, data, expected, notKept);
  }
  MetadataNotKept lost;
  if (!WriteAll(temp.fd(), data)) return RewriteResult::kFailed;
  host::CarryOverModeAndAttributes(original.fd(), st, temp.fd(), &lost);
  if (fsync(temp.fd()) != 0) return RewriteResult::kFailed;

  RewriteResult result = RewriteResult::kFailed;
  const std::string name = host::RewriteTemporaryName(getpid(), st.st_ino);
  char procPath[64];
  std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", temp.fd());
  WriteLease lease(original.fd(), st);
  if (lease.busy()) {
    result = RewriteResult::kBusy;
  } else if (!StillTheFileRead(directory.fd(), target, expected)) {
    result = RewriteResult::kChanged;
  } else if (linkat(AT_FDCWD, procPath, directory.fd(), name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    // The name lives only between these two calls; a Monitor killed between them leaves it,
    // and the next one's start-up walk removes it.
    if (lease.broken()) {
      // Another process began to open the file since the lease was granted: it waits for the
      // lease and would then write into the file replaced.
      result = RewriteResult::kBusy;
      unlinkat(directory.fd(), name.c_str(), 0);
    } else if (renameat(directory.fd(), name.c_str(), directory.fd(), target.c_str()) == 0) {
      result = RewriteResult::kDone;
      *notKept = std::move(lost);
    } else {
      unlinkat(directory.fd(), name.c_str(), 0);
    }
  }
  // The directory is not flushed: after a crash the name shows the old or the new content, both
  // whole, and the cost of a third flush per file is not worth that choice.
  return result;
}

bool ClearHiddenAndSystemAttributes(std::u16string_view path) {
  return QueryEntry(path, nullptr) == EntryKind::kFile;
}

}  // namespace plat
