#include "platform/linux/sparse_copy.h"

#include <sys/sendfile.h>
#include <unistd.h>

#include <cerrno>

namespace plat::host {

int CopyKeepingHoles(int out, int in, uint64_t size) {
  const off_t end = static_cast<off_t>(size);
  for (off_t at = 0; at < end;) {
    off_t data = lseek(in, at, SEEK_DATA);
    if (data < 0 && errno == ENXIO) break;  // nothing but a hole up to the end
    if (data < 0) data = at;               // a file system that cannot tell: all of it is data
    if (data >= end) break;
    off_t hole = lseek(in, data, SEEK_HOLE);
    if (hole < 0 || hole > end) hole = end;
    if (lseek(out, data, SEEK_SET) != data) return errno;
    for (off_t offset = data; offset < hole;) {
      const ssize_t n = sendfile(out, in, &offset, static_cast<size_t>(hole - offset));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno;
      if (n == 0) return kSourceShrank;
    }
    at = hole;
  }
  return ftruncate(out, end) == 0 ? 0 : errno;
}

}  // namespace plat::host
