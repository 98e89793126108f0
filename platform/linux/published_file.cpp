#include "platform/published_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/linux/drive_table.h"
#include "platform/linux/host_path.h"

namespace plat {
namespace {

FileError FromErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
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

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

FileError PublishFile(std::u16string_view path, std::string_view bytes) {
  std::string target;
  if (path.starts_with(u"/")) {
    target = host::WideToHostName(path);
  } else if (!host::ResolveHostPath(path, &target)) {
    return FileError::kNotFound;
  }
  const size_t slash = target.find_last_of('/');
  if (slash == std::string::npos || slash + 1 == target.size()) return FileError::kNotFound;
  // One fixed temporary name: a write cut short leaves at most one file behind, which the next
  // write takes over, and a collector that reads only "*.prom" never sees it.
  const std::string temporary =
      target.substr(0, slash + 1) + "." + target.substr(slash + 1) + ".new";
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW |
                                             O_NOCTTY | O_NONBLOCK, 0644);
  if (fd < 0) return FromErrno(errno);
  struct stat kind;
  FileError result = FileError::kNone;
  // The umask took bits off the mode open gave; a reader of another user needs them.
  if (fstat(fd, &kind) != 0) {
    result = FromErrno(errno);
  } else if (!S_ISREG(kind.st_mode)) {
    result = FileError::kAccessDenied;
  } else if (fchmod(fd, 0644) != 0 || !WriteAll(fd, bytes)) {
    result = FromErrno(errno);
  }
  if (close(fd) != 0 && result == FileError::kNone) result = FromErrno(errno);
  if (result == FileError::kNone && rename(temporary.c_str(), target.c_str()) != 0) {
    result = FromErrno(errno);
  }
  if (result != FileError::kNone) unlink(temporary.c_str());
  return result;
}

}  // namespace plat
