#pragma once
// Files reached through directory descriptors, for trees deeper than any whole path the system
// takes in one call.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

// Removes `name` in `parent` with everything below it.
inline void RemoveTreeAt(int parent, const std::string& name) {
  const int fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    unlinkat(parent, name.c_str(), 0);
    return;
  }
  DIR* dir = fdopendir(fd);
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir)) {
    const std::string entryName = entry->d_name;
    if (entryName != "." && entryName != "..") names.push_back(entryName);
  }
  for (const std::string& entryName : names) RemoveTreeAt(fd, entryName);
  closedir(dir);
  unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

inline std::string ReadAt(int directory, const std::string& name) {
  std::string bytes;
  const int fd = openat(directory, name.c_str(), O_RDONLY | O_CLOEXEC);
  char buffer[4096];
  for (ssize_t n; fd >= 0 && (n = read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, n);
  if (fd >= 0) close(fd);
  return bytes;
}
