#include "platform/linux/host_path_at.h"

#include <limits.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <cerrno>
#include <vector>

#include "platform/linux/host_path.h"

namespace plat::host {
namespace {

// Each step opens this much of the path at most: well below PATH_MAX, and far above NAME_MAX,
// so every step holds at least one whole name.
constexpr size_t kStep = PATH_MAX / 2;

// openat2 is missing on kernels before 5.6 and behind some sandboxes; the walk one name at a
// time then stands in for it.
std::atomic<bool> openat2Missing{false};

// OpenBeneath without openat2: each directory opened below the one before with O_NOFOLLOW, and
// "..", which would rise above `base` unchecked, refused outright.
int OpenNameByName(int base, std::string_view relative, int flags) {
  std::vector<std::string> names;
  for (size_t at = 0; at < relative.size();) {
    const size_t end = std::min(relative.find('/', at), relative.size());
    const std::string_view name = relative.substr(at, end - at);
    if (name == "..") {
      errno = EXDEV;
      return -1;
    }
    if (!name.empty() && name != ".") names.emplace_back(name);
    at = end + 1;
  }
  if (relative.ends_with('/')) flags |= O_DIRECTORY;
  if (names.empty()) return openat(base, ".", flags);
  int fd = base;
  for (size_t i = 0; i < names.size(); ++i) {
    const int levelFlags =
        i + 1 == names.size() ? flags | O_NOFOLLOW : O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    const int next = openat(fd, names[i].c_str(), levelFlags);
    int error = errno;
    struct stat st;
    // A directory asked for without following a link says ENOTDIR for a link; openat2 says
    // ELOOP, and so does this walk.
    if (next < 0 && error == ENOTDIR &&
        fstatat(fd, names[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
      error = ELOOP;
    }
    if (fd != base) close(fd);
    errno = error;
    if (next < 0) return -1;
    fd = next;
  }
  return fd;
}

// Opens `relative` (short enough for one call) below the directory `base`, following no link
// and never rising above `base`.
int OpenBeneath(int base, std::string_view relative, int flags) {
  if (!openat2Missing.load(std::memory_order_relaxed)) {
    struct open_how how {};
    // No O_NOFOLLOW: with it a link at the end of a directory's path would say ENOTDIR, not
    // ELOOP, and RESOLVE_NO_SYMLINKS refuses a link at the end as well as on the way.
    how.flags = static_cast<uint64_t>(flags & ~O_NOFOLLOW);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    const std::string path(relative.empty() ? std::string_view(".") : relative);
    const long fd = syscall(SYS_openat2, base, path.c_str(), &how, sizeof how);
    if (fd >= 0 || errno != ENOSYS) return static_cast<int>(fd);
    openat2Missing.store(true, std::memory_order_relaxed);
  }
  return OpenNameByName(base, relative, flags);
}

// The same for a `relative` of any length: a chunk of directories at a time, as HostPathAt
// walks, each chunk below the one before.
int OpenBeneathInSteps(int base, std::string_view relative, int flags) {
  int fd = -1;
  size_t at = relative.find_first_not_of('/');
  if (at == std::string_view::npos) at = relative.size();
  while (relative.size() - at >= PATH_MAX) {
    const size_t cut = relative.rfind('/', at + kStep);
    if (cut == std::string_view::npos || cut <= at) {
      if (fd >= 0) close(fd);
      errno = ENAMETOOLONG;  // one name longer than a whole step
      return -1;
    }
    const int next = OpenBeneath(fd >= 0 ? fd : base, relative.substr(at, cut - at),
                                 O_PATH | O_DIRECTORY | O_CLOEXEC);
    const int error = errno;
    if (fd >= 0) close(fd);
    errno = error;
    if (next < 0) return -1;
    fd = next;
    at = relative.find_first_not_of('/', cut);
    if (at == std::string_view::npos) at = relative.size();
  }
  const int result = OpenBeneath(fd >= 0 ? fd : base, relative.substr(at), flags);
  const int error = errno;
  if (fd >= 0) close(fd);
  errno = error;
  return result;
}

// A drive root's directory, opened once and kept: opening it afresh for every file cost an open
// and a close each time. It is kept only while the root's path still leads to the same directory
// (a mount over it, or the directory renamed and another put in its place, opens the new one),
// which one status query of the path tells.
struct KeptRoot {
  explicit KeptRoot(int descriptor) : fd(descriptor) {}
  KeptRoot(const KeptRoot&) = delete;
  KeptRoot& operator=(const KeptRoot&) = delete;
  ~KeptRoot() { close(fd); }
  const int fd;
  dev_t device = 0;
  ino_t inode = 0;
};

// Held by every call that uses one, so a root replaced by another thread stays open until its
// last user is done with it.
using RootHold = std::shared_ptr<const KeptRoot>;

RootHold KeepDriveRoot(const std::string& root) {
  struct stat now;
  {
    HostPathAt at(root);
    if (at.error() != 0) {
      errno = at.error();
      return nullptr;
    }
    if (fstatat(at.dir(), at.rest(), &now, 0) != 0) return nullptr;
  }
  // Never destroyed: a thread still at work while the program ends may look a root up.
  static std::mutex& lock = *new std::mutex;
  static auto& kept = *new std::map<std::string, RootHold, std::less<>>;
  {
    std::lock_guard<std::mutex> hold(lock);
    const auto it = kept.find(root);
    if (it != kept.end() && it->second->device == now.st_dev && it->second->inode == now.st_ino) {
      return it->second;
    }
  }
  const int fd = OpenHostDirectory(root);
  if (fd < 0) return nullptr;
  auto fresh = std::make_shared<KeptRoot>(fd);
  struct stat opened;
  if (fstat(fd, &opened) != 0) return nullptr;
  fresh->device = opened.st_dev;
  fresh->inode = opened.st_ino;
  std::lock_guard<std::mutex> hold(lock);
  kept[root] = fresh;
  return fresh;
}

// The drive root of a drive-form path, reached as any path to it resolves, and what the path
// names below it (without leading separators).
RootHold OpenDriveRoot(std::u16string_view drivePath, std::string* below) {
  std::u16string_view bare = drivePath;
  if (bare.starts_with(u"\\\\?\\")) bare.remove_prefix(4);
  std::string host, root;
  if (!ResolveHostPath(drivePath, &host) || !ResolveHostPath(bare.substr(0, 2), &root)) {
    errno = ENOENT;
    return nullptr;
  }
  std::string_view rest(host);
  if (root != "/") rest.remove_prefix(root.size());
  const size_t first = rest.find_first_not_of('/');
  below->assign(first == std::string_view::npos ? std::string_view() : rest.substr(first));
  return KeepDriveRoot(root);
}

}  // namespace

HostPathAt::HostPathAt(std::string_view hostPath) {
  size_t at = 0;
  while (hostPath.size() - at >= PATH_MAX) {
    // Cut at the last separator of the step: what lies before it names directories only.
    const size_t cut = hostPath.rfind('/', at + kStep);
    if (cut == std::string_view::npos || (cut <= at && at != 0)) {
      error_ = ENAMETOOLONG;  // one name longer than a whole step
      break;
    }
    const std::string step(cut == 0 ? std::string_view("/") : hostPath.substr(at, cut - at));
    const int next = openat(dir(), step.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (next < 0) {
      error_ = errno;
      break;
    }
    if (fd_ >= 0) close(fd_);
    fd_ = next;
    // Doubled separators name nothing; one left in front would make the rest absolute.
    at = hostPath.find_first_not_of('/', cut);
    if (at == std::string_view::npos) at = hostPath.size();
  }
  if (error_ != 0) {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    return;
  }
  rest_.assign(hostPath.substr(at));
  // Only separators were left below the last step. (Appended rather than assigned from the
  // literal: GCC 12 reports a false -Wrestrict overlap for that assignment, GCC bug 105651.)
  if (rest_.empty() && fd_ >= 0) rest_.push_back('.');
}

HostPathAt::~HostPathAt() {
  if (fd_ >= 0) close(fd_);
}

int OpenHostDirectory(std::string_view hostPath) {
  HostPathAt at(hostPath);
  if (at.error() != 0) {
    errno = at.error();
    return -1;
  }
  return openat(at.dir(), at.rest(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

int OpenBelowDriveWithoutLinks(std::u16string_view drivePath, int flags) {
  std::string below;
  const RootHold root = OpenDriveRoot(drivePath, &below);
  if (root == nullptr) return -1;
  return OpenBeneathInSteps(root->fd, below, flags);
}

DriveParentAt::DriveParentAt(std::u16string_view drivePath) {
  std::string below;
  RootHold root = OpenDriveRoot(drivePath, &below);
  if (root == nullptr) {
    error_ = errno;
    return;
  }
  // A trailing separator, or none at all, means the directory itself.
  std::string_view parent(below);
  name_.assign(1, '.');  // not `= "."`: GCC 12's false -Wrestrict, as above
  if (!below.empty() && !below.ends_with('/')) {
    const size_t slash = below.rfind('/');
    parent = slash == std::string::npos ? std::string_view() : parent.substr(0, slash + 1);
    name_.assign(below, parent.size());
    if (name_ == "..") {
      error_ = EXDEV;
      return;
    }
  }
  if (parent.empty()) {
    fd_ = root->fd;
    root_ = std::move(root);
    return;
  }
  fd_ = OpenBeneathInSteps(root->fd, parent, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) {
    error_ = errno;
    return;
  }
  own_ = true;
}

DriveParentAt::~DriveParentAt() {
  if (own_) close(fd_);
}

int OpenDriveParentWithoutLinks(std::u16string_view drivePath, std::string* name) {
  DriveParentAt at(drivePath);
  if (at.fd() < 0) {
    errno = at.error();
    return -1;
  }
  *name = at.name();
  // The kept root stays ours; the caller closes what it is given.
  return at.owned() ? at.Release() : fcntl(at.fd(), F_DUPFD_CLOEXEC, 0);
}

}  // namespace plat::host
