#include "platform/instance_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/linux/host_path.h"

namespace plat {
namespace {

// The process that holds the lock on `fd`, 0 when it cannot be known. A classic record lock
// names its owner; an open-file-description lock (a Monitor's) names none (-1), so the id the
// Monitor wrote is taken, but only while such a process lives: another program's lock on a
// file a dead Monitor wrote into must not be blamed on whatever process has that id now.
uint32_t HolderOf(int fd) {
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  if (fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK && probe.l_pid > 0) {
    return static_cast<uint32_t>(probe.l_pid);
  }
  char text[32] = {};
  if (pread(fd, text, sizeof text - 1, 0) <= 0) return 0;
  char* end = nullptr;
  const unsigned long id = std::strtoul(text, &end, 10);
  if (end == text || (*end != '\n' && *end != '\0') || id == 0 || id > INT32_MAX) return 0;
  return kill(static_cast<pid_t>(id), 0) == 0 || errno == EPERM ? static_cast<uint32_t>(id) : 0;
}

}  // namespace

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
    if (fd < 0) {
      if (errno == ELOOP) return Result::kNotPlainFile;
      return errno == ENOENT ? Result::kTaken : Result::kFailed;
    }
    readOnly = true;
  }
  if (fd < 0) return errno == ELOOP || errno == EISDIR ? Result::kNotPlainFile : Result::kFailed;
  // A hard link would make us lock, and below truncate, the file it shares with another name.
  struct stat st;
  if (fstat(fd, &st) != 0) {
    close(fd);
    return Result::kFailed;
  }
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1) {
    close(fd);
    return Result::kNotPlainFile;
  }
  // An open-file-description lock: it goes with this descriptor, is released by the kernel when
  // the process ends, and no thread of ours can drop it by closing another descriptor.
  struct flock lock {};
  lock.l_type = readOnly ? F_RDLCK : F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    const int error = errno;
    if (error == EAGAIN || error == EACCES) *holder = HolderOf(fd);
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
