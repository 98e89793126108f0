#pragma once
// A small tmpfs mounted for one test, to give the Monitor a disk that is full or read-only.
// Mounting needs root; a test skips itself when mounted() is false.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <string>

class SmallTmpfs {
 public:
  SmallTmpfs(const std::string& at, size_t bytes, bool readOnly = false) : at_(at) {
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    mounted_ = geteuid() == 0 && mount("tmpfs", at_.c_str(), "tmpfs", readOnly ? MS_RDONLY : 0,
                                       options.c_str()) == 0;
  }
  ~SmallTmpfs() { Unmount(); }
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;

  bool mounted() const { return mounted_; }
  void Unmount() {
    if (mounted_) umount2(at_.c_str(), MNT_DETACH);
    mounted_ = false;
  }
  uint64_t FreeBytes() const {
    struct statvfs fs {};
    return statvfs(at_.c_str(), &fs) == 0 ? uint64_t{fs.f_bavail} * fs.f_frsize : 0;
  }
  // Writes the file `name` until the disk is full.
  void Fill(const std::string& name) const {
    const int fd = open((at_ + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const std::string block(4096, 'f');
    while (fd >= 0 && write(fd, block.data(), block.size()) > 0) {
    }
    if (fd >= 0) close(fd);
  }

 private:
  std::string at_;
  bool mounted_ = false;
};
