#pragma once
#include <fcntl.h>

#include <memory>
#include <string>
#include <string_view>

namespace plat::host {

// A host path as a directory descriptor and the rest of the path below it, for the *at calls.
// The long drive form reaches 32,767 characters, far beyond the PATH_MAX bytes the system takes
// in one call. A path the system takes whole stays whole (against AT_FDCWD), so it resolves
// exactly as it always did; a longer one is walked down a chunk of directories at a time, each
// resolved as the system resolves a whole path (links on the way followed, the last component
// left to the call), until the rest fits.
class HostPathAt {
 public:
  explicit HostPathAt(std::string_view hostPath);
  ~HostPathAt();
  HostPathAt(const HostPathAt&) = delete;
  HostPathAt& operator=(const HostPathAt&) = delete;

  // 0, or the errno of the directory on the way that could not be opened.
  int error() const { return error_; }
  int dir() const { return fd_ >= 0 ? fd_ : AT_FDCWD; }
  const char* rest() const { return rest_.c_str(); }

 private:
  int fd_ = -1;
  int error_ = 0;
  std::string rest_;
};

// Opens the directory a host path names, as an O_PATH descriptor for *at calls; -1 with errno.
int OpenHostDirectory(std::string_view hostPath);

// Below a drive root no link is followed, at any level: a directory of a watched tree swapped
// for a link between two calls of the cleaning must not lead a read, a rewrite or a backup out
// of the tree. The mapped directory itself is reached as every path through it is. Paths
// beyond PATH_MAX are resolved in steps, each below the descriptor of the one before.

// Opens what a drive-form path names, resolving every name below the drive root, the last one
// included, without following a link. `flags` as for openat, without O_CREAT. -1 with errno:
// ELOOP for a link on the way, EXDEV for ".." above the drive root.
int OpenBelowDriveWithoutLinks(std::u16string_view drivePath, int flags);

// The directory that holds the last name of a drive-form path, reached as
// OpenDriveParentWithoutLinks reaches it, for the *at calls of one look: when it is the drive
// root, the kept descriptor of the root serves and nothing is opened.
class DriveParentAt {
 public:
  explicit DriveParentAt(std::u16string_view drivePath);
  ~DriveParentAt();
  DriveParentAt(const DriveParentAt&) = delete;
  DriveParentAt& operator=(const DriveParentAt&) = delete;
  int fd() const { return fd_; }        // -1 when it could not be reached
  int error() const { return error_; }  // its errno then
  const std::string& name() const { return name_; }
  bool owned() const { return own_; }
  // The descriptor, the caller's to close from now on (only when owned()).
  int Release() {
    own_ = false;
    return fd_;
  }

 private:
  std::shared_ptr<const void> root_;
  int fd_ = -1;
  bool own_ = false;
  int error_ = 0;
  std::string name_;
};

// Opens the directory that holds the last name of a drive-form path in the same way, as an
// O_PATH descriptor for *at calls, and gives that name ("." for a trailing separator or the
// root itself). -1 with errno.
int OpenDriveParentWithoutLinks(std::u16string_view drivePath, std::string* name);

}  // namespace plat::host
