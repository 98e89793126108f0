#include "platform/linux/host_directory_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace plat::host {
namespace {

// The kernel's record; glibc declares no getdents64 wrapper on every version we build on.
struct LinuxDirent64 {
  ino64_t inode;
  off64_t offset;
  unsigned short recordLength;
  unsigned char type;
  char name[];
};

}  // namespace

int ListHostDirectoryAt(int fd, DirectoryEntryVisitor& visitor) {
  // getdents64 straight into a stack buffer: no DIR allocation per directory, which counts
  // when a tree of 100,000 directories is set up.
  alignas(LinuxDirent64) char buffer[32768];
  for (;;) {
    const long got = syscall(SYS_getdents64, fd, buffer, sizeof buffer);
    if (got == 0) return 0;
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    for (long at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const LinuxDirent64*>(buffer + at);
      at += entry->recordLength;
      const char* name = entry->name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      bool isDirectory = entry->type == DT_DIR;
      if (entry->type == DT_UNKNOWN) {
        struct stat st;
        isDirectory = fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
      }
      visitor.Entry(std::string_view(name), isDirectory);
    }
  }
}

int ListHostDirectory(const char* path, bool followLink, DirectoryEntryVisitor& visitor) {
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW);
  const int fd = open(path, flags);
  if (fd < 0) return errno;
  const int result = ListHostDirectoryAt(fd, visitor);
  close(fd);
  return result;
}

}  // namespace plat::host
