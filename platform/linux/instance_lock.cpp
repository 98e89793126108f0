#include "platform/instance_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/linux/host_path.h"

namespace plat {

InstanceLock::~InstanceLock() {
  if (handle_ >= 0) close(handle_);
}

InstanceLock::Result InstanceLock::Take(std::u16string_view path, uint32_t* holder) {
  *holder = 0;
  std::string host;
  if (!host::ResolveHostPath(path, &host)) return Result::kFailed;
  // Never through a link: whoever can write the install directory must not make us create or
  // truncate a file elsewhere.
  int fd = open(host.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  bool readOnly = false;
  if (fd < 0 && (errno == EACCES || errno == EROFS)) {
    // An install directory we may not write (the Monitor still runs there): a lock file that
    // exists is still honoured through a shared lock, which no exclusive holder grants; with
    // none there, no Monitor that could make one holds this install.
    fd = open(host.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? Result::kTaken : Result::kFailed;
    readOnly = true;
  }
  if (fd < 0) return Result::kFailed;
  // An open-file-description lock: it goes with this descriptor, is released by the kernel when
  // the process ends, and no thread of ours can drop it by closing another descriptor.
  struct flock lock {};
  lock.l_type = readOnly ? F_RDLCK : F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    const int error = errno;
    if (error == EAGAIN || error == EACCES) {
      char text[32] = {};
      const ssize_t n = pread(fd, text, sizeof text - 1, 0);
      if (n > 0) *holder = static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
    }
    close(fd);
    return error == EAGAIN || error == EACCES ? Result::kHeldElsewhere : Result::kFailed;
  }
  const std::string pid = std::to_string(getpid()) + "\n";
  // Without the id the lock still holds; a second Monitor then names no process.
  if (!readOnly && ftruncate(fd, 0) == 0) {
    [[maybe_unused]] const ssize_t written = pwrite(fd, pid.data(), pid.size(), 0);
  }
  if (handle_ >= 0) close(handle_);
  handle_ = fd;
  return Result::kTaken;
}

}  // namespace plat
