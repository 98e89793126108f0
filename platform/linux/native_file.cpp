#include "platform/native_file.h"
#include "platform/linux/descriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace plat {
namespace {

NativeReadError ErrorFromErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return NativeReadError::kNotFound;
    case EACCES:
    case EPERM:
      return NativeReadError::kAccessDenied;
    case EISDIR:
      return NativeReadError::kNotRegular;
    default:
      return NativeReadError::kOther;
  }
}

using host::Descriptor;

}  // namespace

NativeReadError ReadNativeFile(std::string_view nativePath, uint64_t maxBytes, std::string* bytes) {
  bytes->clear();
  const std::string path(nativePath);
  if (path.empty() || path.find('\0') != std::string::npos) return NativeReadError::kNotFound;
  // O_NONBLOCK: opening a FIFO without a writer would otherwise wait forever; what was opened is
  // then looked at before a single byte is read.
  Descriptor file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (file.fd() < 0) return ErrorFromErrno(errno);
  struct stat status {};
  if (fstat(file.fd(), &status) != 0) return ErrorFromErrno(errno);
  if (!S_ISREG(status.st_mode)) return NativeReadError::kNotRegular;
  if (static_cast<uint64_t>(status.st_size) > maxBytes) return NativeReadError::kTooLarge;
  int flags = fcntl(file.fd(), F_GETFL);
  if (flags >= 0) fcntl(file.fd(), F_SETFL, flags & ~O_NONBLOCK);

  // Read to the end rather than trust the size: the file may grow meanwhile.
  char buffer[65536];
  for (;;) {
    ssize_t got = read(file.fd(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      NativeReadError error = ErrorFromErrno(errno);
      bytes->clear();
      return error == NativeReadError::kNotRegular ? NativeReadError::kOther : error;
    }
    if (got == 0) break;
    if (bytes->size() + static_cast<uint64_t>(got) > maxBytes) {
      bytes->clear();
      return NativeReadError::kTooLarge;
    }
    bytes->append(buffer, static_cast<size_t>(got));
  }
  return NativeReadError::kNone;
}

}  // namespace plat
