#include "platform/backup_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/linux/host_path.h"
#include "platform/linux/host_path_at.h"

namespace plat {
namespace {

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

}  // namespace

bool CopyToNewPrivateFile(std::u16string_view source, std::u16string_view target) {
  std::string from;
  if (!host::ResolveHostPath(source, &from)) return false;
  host::HostPathAt fromAt(from);
  if (fromAt.error() != 0) return false;
  // The target lies in the backup tree, where a link at any level could redirect the copy.
  std::string name;
  Descriptor directory(host::OpenDriveParentWithoutLinks(target, &name));
  if (directory.fd() < 0) return false;
  Descriptor in(
      openat(fromAt.dir(), fromAt.rest(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (in.fd() < 0) return false;
  struct stat st;
  if (fstat(in.fd(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  Descriptor out(openat(directory.fd(), name.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.fd() < 0) return false;
  bool ok = true;
  char buffer[65536];
  for (;;) {
    ssize_t n = read(in.fd(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    if (!WriteAll(out.fd(), std::string_view(buffer, static_cast<size_t>(n)))) {
      ok = false;
      break;
    }
  }
  ok = ok && fsync(out.fd()) == 0;
  if (!ok) unlinkat(directory.fd(), name.c_str(), 0);
  return ok;
}

FileError MakePrivateDirectory(std::u16string_view path) {
  std::string host;
  if (!host::ResolveHostPath(path, &host)) return FileError::kNotFound;
  // A directory of the backup tree: made only where no link on the way leads elsewhere.
  std::string name;
  Descriptor directory(host::OpenDriveParentWithoutLinks(path, &name));
  if (directory.fd() < 0) return FileError::kOther;
  if (mkdirat(directory.fd(), name.c_str(), 0700) == 0) return FileError::kNone;
  return errno == EEXIST ? FileError::kExists : FileError::kOther;
}

}  // namespace plat
