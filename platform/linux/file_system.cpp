#include "platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/linux/drive_table.h"
#include "platform/linux/host_path.h"
#include "platform/linux/host_path_at.h"

namespace plat {
namespace {

FileError ErrorFromErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
      return FileError::kNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
      return FileError::kAccessDenied;
    case EEXIST:
      return FileError::kExists;
    default:
      return FileError::kOther;
  }
}

struct flock WholeFileLock(short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  lock.l_pid = 0;  // must be 0 for open file description locks
  return lock;
}

// Sharing rules become open file description locks: a handle that writes or shares nothing
// holds the exclusive lock, a reader that denies writers holds a shared one, and a reader that
// shares everything holds none but still yields to a handle that shares nothing.
FileError ApplySharing(int fd, Access access, Share share) {
  short type;
  if (access != Access::kRead || share == Share::kNone) {
    type = F_WRLCK;
  } else if (share == Share::kRead) {
    type = F_RDLCK;
  } else {
    struct flock probe = WholeFileLock(F_RDLCK);
    if (fcntl(fd, F_OFD_GETLK, &probe) != 0) return ErrorFromErrno(errno);
    return probe.l_type == F_UNLCK ? FileError::kNone : FileError::kSharingViolation;
  }
  struct flock lock = WholeFileLock(type);
  if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return FileError::kNone;
  if (errno == EAGAIN || errno == EACCES) return FileError::kSharingViolation;
  return ErrorFromErrno(errno);
}

// Wildcards of the directory-entry search: "*" any run, "?" one character. Matching is exact
// otherwise, like the file system below it; a literal "*" or "?" of a Linux name arrives here as
// its private-use stand-in and so never acts as a wildcard.
bool MatchWildcard(std::u16string_view pattern, std::u16string_view name) {
  size_t p = 0, n = 0, starP = std::u16string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == u'?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == u'*') {
      starP = p++;
      starN = n;
    } else if (starP != std::u16string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  return p == pattern.size();
}

}  // namespace

File::File(File&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

File::~File() { Close(); }

bool File::Size(uint64_t* size) const {
  struct stat st;
  if (handle_ < 0 || fstat(handle_, &st) != 0) return false;
  *size = static_cast<uint64_t>(st.st_size);
  return true;
}

bool File::Read(void* buffer, size_t capacity, size_t* got) {
  *got = 0;
  if (handle_ < 0) return false;
  char* out = static_cast<char*>(buffer);
  while (*got < capacity) {
    ssize_t n = read(handle_, out + *got, capacity - *got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    *got += static_cast<size_t>(n);
  }
  return true;
}

bool File::Write(const void* data, size_t size) {
  if (handle_ < 0) return false;
  const char* in = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = write(handle_, in, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    in += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool File::SeekToEnd() { return handle_ >= 0 && lseek(handle_, 0, SEEK_END) >= 0; }

bool File::Truncate(uint64_t size) {
  return handle_ >= 0 && ftruncate(handle_, static_cast<off_t>(size)) == 0 &&
         lseek(handle_, static_cast<off_t>(size), SEEK_SET) >= 0;
}

void File::Close() {
  if (handle_ >= 0) {
    close(handle_);  // releases the open file description lock with the last descriptor
    handle_ = -1;
  }
}

FileError OpenFile(std::u16string_view path, Access access, Share share, Disposition disposition,
                   File* out) {
  out->Close();
  std::string host;
  if (!host::ResolveHostPath(path, &host)) return FileError::kNotFound;

  // Not waiting matters for what may stand at a configuration file's path: a FIFO blocks its
  // opener until the other end opens, a terminal would become our controlling one.
  int flags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  switch (access) {
    case Access::kRead:
      // An exclusive lock needs a descriptor open for writing.
      flags |= share == Share::kNone ? O_RDWR : O_RDONLY;
      break;
    case Access::kWrite:
      flags |= O_WRONLY;
      break;
    case Access::kReadWrite:
      flags |= O_RDWR;
      break;
  }
  switch (disposition) {
    case Disposition::kOpenExisting:
      break;
    case Disposition::kOpenAlways:
    case Disposition::kCreateAlways:
      flags |= O_CREAT;  // truncation waits until the sharing check passed
      break;
    case Disposition::kCreateNew:
      flags |= O_CREAT | O_EXCL;
      break;
  }
  host::HostPathAt at(host);
  if (at.error() != 0) return ErrorFromErrno(at.error());
  int fd = openat(at.dir(), at.rest(), flags, 0666);
  if (fd < 0) {
    // A FIFO opened for writing with no reader, a socket: there, but no file.
    if (errno == ENXIO || errno == ENODEV) return FileError::kAccessDenied;
    // Someone else's lease on the file: as busy as another opener's sharing rules.
    if (errno == EWOULDBLOCK) return FileError::kSharingViolation;
    return ErrorFromErrno(errno);
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    close(fd);
    return FileError::kAccessDenied;
  }
  FileError sharing = ApplySharing(fd, access, share);
  if (sharing != FileError::kNone) {
    close(fd);
    return sharing;
  }
  if (disposition == Disposition::kCreateAlways && ftruncate(fd, 0) != 0) {
    int error = errno;
    close(fd);
    return ErrorFromErrno(error);
  }
  out->handle_ = fd;
  return FileError::kNone;
}

bool FindEntries(std::u16string_view pattern,
                 const std::function<bool(const DirectoryEntry&)>& visit) {
  if (pattern.empty() || pattern.back() == u'\\') return false;
  size_t slash = pattern.find_last_of(u'\\');
  if (slash == std::u16string_view::npos) return false;
  std::u16string_view directory = pattern.substr(0, slash + 1);
  std::u16string_view last = pattern.substr(slash + 1);
  std::string hostDirectory;
  if (!host::ResolveHostPath(directory, &hostDirectory)) return false;

  if (last.find_first_of(u"*?") == std::u16string_view::npos) {
    std::string hostPath;
    if (!host::ResolveHostPath(pattern, &hostPath)) return false;
    host::HostPathAt at(hostPath);
    if (at.error() != 0) return false;
    // A link is seen as what it points to, a dangling one as itself.
    struct stat st;
    if (fstatat(at.dir(), at.rest(), &st, 0) != 0 &&
        fstatat(at.dir(), at.rest(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return false;
    }
    DirectoryEntry entry;
    entry.name = std::u16string(last);
    entry.isDirectory = S_ISDIR(st.st_mode);
    entry.size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
    visit(entry);
    return true;
  }

  host::HostPathAt at(hostDirectory);
  if (at.error() != 0) return false;
  const int fd = openat(at.dir(), at.rest(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return false;
  }
  bool found = false;
  while (struct dirent* d = readdir(dir)) {
    DirectoryEntry entry;
    entry.name = host::HostNameToWide(d->d_name);
    if (!MatchWildcard(last, entry.name)) continue;
    struct stat st;
    if (fstatat(dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      entry.isDirectory = S_ISDIR(st.st_mode);
      entry.size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
    }
    found = true;
    if (!visit(entry)) break;
  }
  closedir(dir);
  return found;
}

FileError MakeDirectory(std::u16string_view path) {
  std::string host;
  if (!host::ResolveHostPath(path, &host)) return FileError::kNotFound;
  host::HostPathAt at(host);
  if (at.error() != 0) return ErrorFromErrno(at.error());
  if (mkdirat(at.dir(), at.rest(), 0777) != 0) return ErrorFromErrno(errno);
  return FileError::kNone;
}

bool RemoveFile(std::u16string_view path) {
  std::string host;
  if (!host::ResolveHostPath(path, &host)) return false;
  host::HostPathAt at(host);
  return at.error() == 0 && unlinkat(at.dir(), at.rest(), 0) == 0;
}

bool ReplaceFileWith(std::u16string_view from, std::u16string_view to) {
  std::string hostFrom, hostTo;
  return host::ResolveHostPath(from, &hostFrom) && host::ResolveHostPath(to, &hostTo) &&
         rename(hostFrom.c_str(), hostTo.c_str()) == 0;
}

FileKind QueryFileKind(std::u16string_view path) {
  std::string host;
  if (!host::ResolveHostPath(path, &host)) return FileKind::kMissing;
  host::HostPathAt at(host);
  if (at.error() == ENOENT || at.error() == ENOTDIR) return FileKind::kMissing;
  struct stat st;
  if (at.error() != 0) return FileKind::kUnknown;
  if (fstatat(at.dir(), at.rest(), &st, 0) != 0) {
    return errno == ENOENT || errno == ENOTDIR ? FileKind::kMissing : FileKind::kUnknown;
  }
  switch (st.st_mode & S_IFMT) {
    case S_IFREG:
      return FileKind::kRegular;
    case S_IFDIR:
      return FileKind::kDirectory;
    case S_IFIFO:
      return FileKind::kFifo;
    case S_IFCHR:
      return FileKind::kCharacterDevice;
    case S_IFBLK:
      return FileKind::kBlockDevice;
    case S_IFSOCK:
      return FileKind::kSocket;
    default:
      return FileKind::kOther;
  }
}

bool SetArchiveOnlyAttributes(std::u16string_view path) {
  std::string target;
  struct stat st;
  if (!host::ResolveHostPath(path, &target) || lstat(target.c_str(), &st) != 0 ||
      !S_ISREG(st.st_mode)) {
    return false;
  }
  // Read-only is "nobody may write"; giving the owner the write bit back is what clears it.
  return (st.st_mode & S_IWUSR) != 0 || chmod(target.c_str(), (st.st_mode & 07777) | S_IWUSR) == 0;
}

bool FileCreationTime(std::u16string_view path, int64_t* seconds) {
  std::string host;
  if (!host::ResolveHostPath(path, &host)) return false;
  host::HostPathAt at(host);
  struct statx sx;
  if (at.error() != 0 ||
      statx(at.dir(), at.rest(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_CTIME, &sx) != 0) {
    return false;
  }
  // Not every file system keeps a birth time; the change time is the nearest stand-in.
  *seconds = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : sx.stx_ctime.tv_sec;
  return true;
}

}  // namespace plat
