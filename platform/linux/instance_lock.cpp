#include "platform/instance_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/linux/host_path.h"

namespace plat {

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) close(fd_);
}

InstanceLock::Result InstanceLock::Take(std::u16string_view path, uint32_t* holder) {
  *holder = 0;
  std::string host;
  if (!host::ResolveHostPath(path, &host)) return Result::kFailed;
  // Never through a link: whoever can write the install directory must not make us create or
  // truncate a file elsewhere.
  const int fd = open(host.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) return Result::kFailed;
  // An open-file-description lock: it goes with this descriptor, is released by the kernel when
  // the process ends, and no thread of ours can drop it by closing another descriptor.
  struct flock lock {};
  lock.l_type = F_WRLCK;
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
  if (ftruncate(fd, 0) != 0 || pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
    // The lock holds without the id; a second Monitor then names no process.
  }
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
  return Result::kTaken;
}

}  // namespace plat
