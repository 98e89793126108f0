#include "platform/linux/open_writers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace plat::host {
namespace {

bool IsNumber(const char* name) {
  if (*name == '\0') return false;
  for (; *name != '\0'; ++name) {
    if (*name < '0' || *name > '9') return false;
  }
  return true;
}

// The access mode of an open file description, from the octal "flags:" line of its fdinfo.
bool OpenForWriting(int proc, const char* pid, const char* fd) {
  const std::string path = std::string(pid) + "/fdinfo/" + fd;
  const int info = openat(proc, path.c_str(), O_RDONLY | O_CLOEXEC);
  if (info < 0) return false;
  char text[256];
  const ssize_t got = read(info, text, sizeof text - 1);
  close(info);
  if (got <= 0) return false;
  text[got] = '\0';
  const char* flags = std::strstr(text, "flags:");
  return flags != nullptr && (std::strtoul(flags + 6, nullptr, 8) & O_ACCMODE) != O_RDONLY;
}

bool ProcessWrites(int proc, const char* pid, dev_t device, ino_t inode) {
  const std::string path = std::string(pid) + "/fd";
  const int fds = openat(proc, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fds < 0) return false;  // ended meanwhile, or not ours to look into
  DIR* list = fdopendir(fds);
  if (list == nullptr) {
    close(fds);
    return false;
  }
  bool writes = false;
  while (dirent* entry = readdir(list)) {
    if (!IsNumber(entry->d_name)) continue;
    struct stat st;
    // The descriptor's link leads to the open file itself, whatever its name is by now.
    if (fstatat(fds, entry->d_name, &st, 0) == 0 && st.st_dev == device && st.st_ino == inode &&
        OpenForWriting(proc, pid, entry->d_name)) {
      writes = true;
      break;
    }
  }
  closedir(list);
  return writes;
}

}  // namespace

bool AnotherProcessHasOpenForWriting(dev_t device, ino_t inode) {
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return false;
  const std::string self = std::to_string(getpid());
  bool writes = false;
  while (dirent* entry = readdir(proc)) {
    if (!IsNumber(entry->d_name) || self == entry->d_name) continue;
    if (ProcessWrites(dirfd(proc), entry->d_name, device, inode)) {
      writes = true;
      break;
    }
  }
  closedir(proc);
  return writes;
}

}  // namespace plat::host
