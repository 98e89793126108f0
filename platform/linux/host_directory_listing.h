#pragma once
#include <string_view>

namespace plat::host {

class DirectoryEntryVisitor {
 public:
  virtual void Entry(std::string_view name, bool isDirectory) = 0;

 protected:
  ~DirectoryEntryVisitor() = default;
};

// Calls `visitor` for every entry of the host directory `path` but "." and "..". A symbolic
// link is never a directory here, whatever it points to; the directory itself is opened through
// a link only when `followLink` is set. 0, or the errno that stopped the listing.
int ListHostDirectory(const char* path, bool followLink, DirectoryEntryVisitor& visitor);
// The same for a directory open as `fd` (read from where the descriptor stands); the
// descriptor stays open.
int ListHostDirectoryAt(int fd, DirectoryEntryVisitor& visitor);

}  // namespace plat::host
