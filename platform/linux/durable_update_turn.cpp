// Linux primitives of UpdateFileAtomically: an updater's turn is an exclusive open file
// description lock on the file itself, and the new content a temporary file beside it that is
// renamed over it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/durable/primitives.h"
#include "platform/linux/host_path.h"

namespace plat::durable {
namespace {

FileError FromErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return FileError::kNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return FileError::kAccessDenied;
    default:
      return FileError::kOther;
  }
}

bool ReadAll(int fd, std::string* bytes) {
  bytes->clear();
  char chunk[65536];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    bytes->append(chunk, static_cast<size_t>(n));
  }
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

constexpr int kLockHeld = -2;

// Opening never waits and never follows a link (the caller resolved them): a FIFO would block
// the opener, or its first read, until another process writes into it.
constexpr int kOpenFlags = O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW;

// Waits for the exclusive lock on the file that is at `path` at the moment the lock is granted:
// an updater that renamed a new file over the old one meanwhile leaves us holding a lock on a
// file nobody will read again, so that case starts over. Only a regular file is locked.
int LockCurrentFile(const std::string& path, bool wait, bool* created, struct stat* locked) {
  for (;;) {
    *created = false;
    int fd = open(path.c_str(), kOpenFlags);
    if (fd < 0 && errno == ENOENT) {
      fd = open(path.c_str(), kOpenFlags | O_CREAT | O_EXCL, 0666);
      if (fd < 0 && errno == EEXIST) continue;
      *created = fd >= 0;
    }
    if (fd < 0) {
      if (errno == ELOOP || errno == ENXIO || errno == ENODEV) errno = EACCES;
      return -1;
    }
    struct stat kind;
    if (fstat(fd, &kind) != 0 || !S_ISREG(kind.st_mode) ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
      close(fd);
      errno = EACCES;
      return -1;
    }
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    int rc;
    do {
      rc = fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock);
    } while (rc != 0 && errno == EINTR);
    struct stat current;
    const bool conflict = rc != 0 && (errno == EAGAIN || errno == EACCES);
    if (rc != 0 || fstat(fd, locked) != 0) {
      int error = errno;
      close(fd);
      errno = error;
      return conflict ? kLockHeld : -1;
    }
    if (lstat(path.c_str(), &current) == 0 && current.st_ino == locked->st_ino &&
        current.st_dev == locked->st_dev) {
      return fd;
    }
    close(fd);
  }
}

// The temporary files of earlier updaters of `name` that were killed before their rename:
// ".<name>.XXXXXX" as mkostemp fills it in. Only one who holds the lock on the file may have
// one open, and we hold it now, so every one found is a leftover.
void RemoveKilledUpdates(const std::string& directory, const std::string& name) {
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return;
  const std::string prefix = "." + name + ".";
  while (const struct dirent* entry = readdir(dir)) {
    const std::string_view found(entry->d_name);
    if (found.size() != prefix.size() + 6 || !found.starts_with(prefix)) continue;
    bool generated = true;
    for (const char c : found.substr(prefix.size())) {
      generated = generated && ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                                (c >= 'a' && c <= 'z'));
    }
    struct stat st;
    if (generated && fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode)) {
      unlinkat(dirfd(dir), entry->d_name, 0);
    }
  }
  closedir(dir);
}

}  // namespace

struct UpdateTurn::Native {
  int fd = -1;  // the file, locked
  std::string target;
  std::string directory;
  std::string name;
  bool created = false;
  struct stat original {};
  Native() = default;
  Native(const Native&) = delete;
  Native& operator=(const Native&) = delete;
  ~Native() {
    if (fd >= 0) close(fd);
  }
};

FileError UpdateTurn::Take(std::u16string_view path, LockWait wait) {
  auto native = std::make_shared<Native>();
  std::string& target = native->target;
  if (!host::ResolveHostPath(path, &target)) return FileError::kNotFound;
  // A link the administrator put in place stays: the file it points to is the one replaced.
  struct stat entry;
  if (lstat(target.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode)) {
    char* resolved = realpath(target.c_str(), nullptr);
    if (resolved == nullptr) return FromErrno(errno);
    target = resolved;
    free(resolved);
  }
  const size_t slash = target.find_last_of('/');
  native->directory = slash == 0 ? "/" : target.substr(0, slash);
  native->name = target.substr(slash + 1);

  native->fd = LockCurrentFile(target, wait == LockWait::kWait, &native->created, &native->original);
  if (native->fd == kLockHeld) return FileError::kSharingViolation;
  if (native->fd < 0) return FromErrno(errno);
  native_ = std::move(native);
  RemoveKilledUpdates(native_->directory, native_->name);
  return FileError::kNone;
}

FileError UpdateTurn::Read(std::string* bytes) {
  return ReadAll(native_->fd, bytes) ? FileError::kNone : FromErrno(errno);
}

FileError UpdateTurn::Replace(const std::string& bytes, bool* again) {
  *again = false;
  const Native& native = *native_;
  std::string temporary = native.directory + "/." + native.name + ".XXXXXX";
  const int out = mkostemp(temporary.data(), O_CLOEXEC);
  if (out < 0) return FromErrno(errno);
  FileError result = FileError::kNone;
  // The new file takes the place of the old one, so it keeps its owner and mode.
  if (fchown(out, native.original.st_uid, native.original.st_gid) != 0) {
    // Only a privileged process may give a file away; the mode still carries over.
  }
  if (!WriteAll(out, bytes) || fchmod(out, native.original.st_mode & 07777) != 0 ||
      fsync(out) != 0 || rename(temporary.c_str(), native.target.c_str()) != 0) {
    result = FromErrno(errno);
    unlink(temporary.c_str());
  }
  close(out);
  return result;
}

void UpdateTurn::Undo() {
  if (native_->created) unlink(native_->target.c_str());
}

}  // namespace plat::durable
