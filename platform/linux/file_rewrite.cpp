#include "platform/file_rewrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/linux/host_path.h"
#include "platform/linux/host_path_at.h"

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

// Closed on every way out of a call that opens several.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Holds a write lease on the original for the last check and the rename: the kernel grants it
// only while no other process has the file open, so a writer still copying the file in never
// loses what it writes after our rename.
class WriteLease {
 public:
  explicit WriteLease(int fd) : fd_(fd) {
    held_ = fcntl(fd_, F_SETLEASE, F_WRLCK) == 0;
    // Only a file's owner (or a holder of CAP_LEASE) may take a lease; for other files the
    // rename goes ahead on the identity check alone.
    busy_ = !held_ && (errno == EAGAIN || errno == EBUSY);
  }
  ~WriteLease() {
    if (held_) fcntl(fd_, F_SETLEASE, F_UNLCK);
  }
  bool busy() const { return busy_; }

 private:
  int fd_;
  bool held_;
  bool busy_;
};

}  // namespace

EntryKind QueryEntry(std::u16string_view path, FileIdentity* identity) {
  std::string host;
  if (!host::ResolveHostPath(path, &host)) return EntryKind::kPathMissing;
  struct stat st;
  host::HostPathAt at(host);
  if (at.error() != 0 || fstatat(at.dir(), at.rest(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    const int error = at.error() != 0 ? at.error() : errno;
    if (error == ENOENT) {
      // Missing entry or missing level above: the parent tells which.
      host::HostPathAt parentAt(host::HostDirectoryOf(host));
      struct stat parent;
      return parentAt.error() == 0 &&
                     fstatat(parentAt.dir(), parentAt.rest(), &parent, AT_SYMLINK_NOFOLLOW) == 0 &&
                     S_ISDIR(parent.st_mode)
                 ? EntryKind::kMissing
                 : EntryKind::kPathMissing;
    }
    return error == ENOTDIR ? EntryKind::kPathMissing : EntryKind::kError;
  }
  if (identity != nullptr) *identity = IdentityOf(st);
  if (S_ISREG(st.st_mode)) return EntryKind::kFile;
  if (S_ISDIR(st.st_mode)) return EntryKind::kDirectory;
  return EntryKind::kOther;
}

bool ReadRegularFile(std::u16string_view path, uint64_t capacity, std::string* bytes,
                     FileIdentity* identity) {
  std::string host;
  if (!host::ResolveHostPath(path, &host)) return false;
  host::HostPathAt at(host);
  if (at.error() != 0) return false;
  int fd = openat(at.dir(), at.rest(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  bool ok = false;
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) < capacity &&
      fcntl(fd, F_OFD_SETLK, &lock) == 0) {
    bytes->assign(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    while (got < bytes->size()) {
      ssize_t n = read(fd, bytes->data() + got, bytes->size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    char extra;
    ok = got == bytes->size() && read(fd, &extra, 1) == 0;
    if (ok) *identity = IdentityOf(st);
  }
  close(fd);
  return ok;
}

RewriteResult RewriteFileAtomically(std::u16string_view path, std::string_view data,
                                    const FileIdentity& expected) {
  std::string host;
  if (!host::ResolveHostPath(path, &host)) return RewriteResult::kFailed;
  // Every step below works in this one directory, so the temporary name costs no path length
  // and the rename lands where the checks looked, however long the path above it is.
  Descriptor directory(host::OpenHostDirectory(host::HostDirectoryOf(host)));
  if (directory.fd() < 0) {
    return errno == ENOENT ? RewriteResult::kChanged : RewriteResult::kFailed;
  }
  const std::string target = host::HostLastName(host);
  Descriptor original(
      openat(directory.fd(), target.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (original.fd() < 0) {
    return errno == ENOENT ? RewriteResult::kChanged : RewriteResult::kFailed;
  }
  struct stat st;
  if (fstat(original.fd(), &st) != 0 || !S_ISREG(st.st_mode)) return RewriteResult::kFailed;
  if (!SameIdentity(IdentityOf(st), expected)) return RewriteResult::kChanged;
  // A file nobody may write stays as it is, also for a privileged Monitor.
  if ((st.st_mode & 0222) == 0) return RewriteResult::kFailed;

  // The new content has no name until it is complete: a Monitor killed before the rename
  // leaves nothing behind.
  Descriptor temp(openat(directory.fd(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  if (temp.fd() < 0) return RewriteResult::kFailed;
  RewriteResult result = RewriteResult::kFailed;
  char name[64];
  std::snprintf(name, sizeof name, "~qodFileRep-%d-%lu", static_cast<int>(getpid()),
                static_cast<unsigned long>(st.st_ino));
  char procPath[64];
  std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", temp.fd());
  if (fchown(temp.fd(), st.st_uid, st.st_gid) != 0 && geteuid() == 0) {
    // only root can hand a file to another owner; anyone else keeps their own
  }
  if (WriteAll(temp.fd(), data) && fchmod(temp.fd(), st.st_mode & 07777) == 0 &&
      fsync(temp.fd()) == 0) {
    WriteLease lease(original.fd());
    struct stat now;
    if (lease.busy()) {
      result = RewriteResult::kBusy;
    } else if (fstatat(directory.fd(), target.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
               !SameIdentity(IdentityOf(now), expected)) {
      result = RewriteResult::kChanged;
    } else if (linkat(AT_FDCWD, procPath, directory.fd(), name, AT_SYMLINK_FOLLOW) == 0) {
      // The name lives only between these two calls; the name has no dot, so no script
      // extension ever matches it.
      if (renameat(directory.fd(), name, directory.fd(), target.c_str()) == 0) {
        result = RewriteResult::kDone;
      } else {
        unlinkat(directory.fd(), name, 0);
      }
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
