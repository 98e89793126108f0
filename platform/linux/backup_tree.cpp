#include "platform/backup_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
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

// Empties the directory open as `fd`. Each entry is looked at without following it; a
// directory is entered only through O_NOFOLLOW, so an entry swapped for a link between the look
// and the open is refused by the open and then removed as the link it is.
bool EmptyDirectory(int fd, int depth) {
  Listing listing(fd);
  if (listing.dir() == nullptr) return false;
  bool whole = true;
  for (;;) {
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
      // Far deeper than the backup tree ever makes; a tree this deep is left as it is.
      if (depth > 4096) {
        whole = false;
        continue;
      }
      const int sub = openat(listing.fd(), entry->d_name,
                             O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
      if (sub >= 0) {
        if (!EmptyDirectory(sub, depth + 1)) whole = false;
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

bool RemoveTreeWithoutLinks(std::u16string_view path) {
  std::string name;
  const int parent = host::OpenDriveParentWithoutLinks(path, &name);
  if (parent < 0) return false;
  bool removed = false;
  if (name != "." && name != "..") {
    const int fd = openat(parent, name.c_str(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
      const bool emptied = EmptyDirectory(fd, 0);
      removed = emptied && unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0;
    }
  }
  close(parent);
  return removed;
}

}  // namespace plat
