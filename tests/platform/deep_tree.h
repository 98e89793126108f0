#pragma once
// A chain of directories in a temporary directory, deep enough that the host path of a file at
// its bottom is longer than any one system call takes (PATH_MAX). Built, read and removed one
// directory descriptor at a time, as whole paths cannot reach it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/code_page.h"
#include "tests/support/descriptor_tree.h"
#include "tests/support/test_support.h"

// Opens the directory at the absolute `path` one level at a time, following no link. -1 when a
// level is missing or is no directory.
inline int OpenByLevels(const std::string& path) {
  int fd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (size_t at = 0; fd >= 0 && at < path.size();) {
    const size_t end = std::min(path.find('/', at), path.size());
    if (end > at) {
      const std::string level = path.substr(at, end - at);
      const int next = openat(fd, level.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      close(fd);
      fd = next;
    }
    at = end + 1;
  }
  return fd;
}

class DeepTree {
 public:
  // The host path of `leaf` in the bottom directory is exactly `leafLength` bytes long.
  explicit DeepTree(size_t leafLength, const std::string& leaf = "a.php") {
    host_ = dir.host();
    drive_ = dir.drive();
    bottom_ = open(host_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Levels of 200 bytes, then one that makes the length exact (a name holds at most 255).
    while (host_.size() + 2 + leaf.size() + 255 < leafLength) AddLevel(200);
    AddLevel(leafLength - host_.size() - 2 - leaf.size());
  }
  ~DeepTree() {
    close(bottom_);
    const int top = open(dir.host().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    RemoveTreeAt(top, first_);
    close(top);
  }

  // Host path of the bottom directory and of a name in it, and the long drive form of a name
  // ("x/y" for deeper ones).
  const std::string& host() const { return host_; }
  std::string host(const std::string& name) const { return host_ + "/" + name; }
  std::u16string drive(const std::string& name) const {
    std::string path = "\\\\?\\" + drive_ + "\\" + name;
    std::replace(path.begin(), path.end(), '/', '\\');
    return plat::GbkToWide(path);
  }
  // The descriptor of the bottom directory, for setting up and checking what lies in it.
  int bottom() const { return bottom_; }

  void Write(const std::string& name, const std::string& bytes) const {
    const int fd = openat(bottom_, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0) << name;
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
  }
  std::string Read(const std::string& name) const { return ReadAt(bottom_, name); }
  // What the bottom directory holds, sorted.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    DIR* dir = fdopendir(openat(bottom_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir dir;

 private:
  void AddLevel(size_t length) {
    std::string name = std::to_string(levels_++) + "-";
    name.resize(length, 'd');
    EXPECT_EQ(mkdirat(bottom_, name.c_str(), 0755), 0) << name;
    const int next = openat(bottom_, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(bottom_);
    bottom_ = next;
    if (first_.empty()) first_ = name;
    host_ += "/" + name;
    drive_ += "\\" + name;
  }

  std::string host_;
  std::string drive_;
  std::string first_;
  int bottom_ = -1;
  int levels_ = 0;
};
