#include "platform/backup_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/linux/drive_table.h"
#include "platform/linux/host_path_at.h"

namespace plat {
namespace {

// A directory stream of an open directory; the descriptor is the stream's from then on.
class Listing {
 public:
  explicit Listing(int fd) : dir_(fd >= 0 ? fdopendir(fd) : nullptr) {
    if (dir_ == nullptr && fd >= 0) close(fd);
  }
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;
  ~Listing() {
    if (dir_ != nullptr) closedir(dir_);
  }
  DIR* dir() const { return dir_; }
  int fd() const { return dirfd(dir_); }

 private:
  DIR* dir_;
};

bool IsDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Whether the directory `name` in `at` ("" for `at` itself) is the root of a mount: another
// file system, or a bind mount of this one, which keeps the device number and shows only in the
// mount flag.
bool IsMountPoint(int at, const char* name, dev_t parentDevice) {
  struct statx st {};
  const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (name[0] == '\0' ? AT_EMPTY_PATH : 0);
  if (statx(at, name, flags, STATX_BASIC_STATS, &st) != 0) return true;
  if (makedev(st.stx_dev_major, st.stx_dev_minor) != parentDevice) return true;
  return (st.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
         (st.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

// Empties the directory open as `fd`. Each entry is looked at without following it; a
// directory is entered only through O_NOFOLLOW, so an entry swapped for a link between the look
// and the open is refused by the open and then removed as the link it is. A mount point is left
// with all it holds: what is mounted there is not the backup's.
bool EmptyDirectory(int fd, int depth, const std::atomic<bool>* stop) {
  Listing listing(fd);
  if (listing.dir() == nullptr) return false;
  struct stat self;
  if (fstat(listing.fd(), &self) != 0) return false;
  bool whole = true;
  for (;;) {
    if (stop != nullptr && *stop) return false;
    errno = 0;
    const dirent* entry = readdir(listing.dir());
    if (entry == nullptr) {
      if (errno != 0) whole = false;
      break;
    }
    if (IsDotOrDotDot(entry->d_name)) continue;
    struct stat st;
    if (fstatat(listing.fd(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) whole = false;
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      // Far deeper than the backup tree ever makes, a tree is left as it is; so is a mount.
      if (depth > 4096 || st.st_dev != self.st_dev ||
          IsMountPoint(listing.fd(), entry->d_name, self.st_dev)) {
        whole = false;
        continue;
      }
      const int sub = openat(listing.fd(), entry->d_name,
                             O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
      if (sub >= 0) {
        // Mounted between the look and the open.
        if (IsMountPoint(sub, "", self.st_dev)) {
          close(sub);
          whole = false;
          continue;
        }
        if (!EmptyDirectory(sub, depth + 1, stop)) whole = false;
        if (unlinkat(listing.fd(), entry->d_name, AT_REMOVEDIR) != 0 && errno != ENOENT) {
          whole = false;
        }
        continue;
      }
      if (errno != ELOOP && errno != ENOTDIR) {
        whole = false;
        continue;
      }
    }
    if (unlinkat(listing.fd(), entry->d_name, 0) != 0 && errno != ENOENT) whole = false;
  }
  return whole;
}

}  // namespace

bool ListRealDirectories(std::u16string_view path, std::vector<std::u16string>* names) {
  names->clear();
  Listing listing(host::OpenBelowDriveWithoutLinks(
      path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (listing.dir() == nullptr) return false;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(listing.dir());
    if (entry == nullptr) return errno == 0;
    if (IsDotOrDotDot(entry->d_name)) continue;
    struct stat st;
    if (fstatat(listing.fd(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
      names->push_back(host::HostNameToWide(entry->d_name));
    }
  }
}

bool RemoveTreeWithoutLinks(std::u16string_view path, const std::atomic<bool>* stop) {
  std::string name;
  const int parent = host::OpenDriveParentWithoutLinks(path, &name);
  if (parent < 0) return false;
  bool removed = false;
  if (name != "." && name != "..") {
    struct stat tree;
    const int fd = fstat(parent, &tree) != 0 || IsMountPoint(parent, name.c_str(), tree.st_dev)
                       ? -1
                       : openat(parent, name.c_str(),
                                O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
      const bool emptied = EmptyDirectory(fd, 0, stop);
      removed = emptied && unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0;
    }
  }
  close(parent);
  return removed;
}

}  // namespace plat
