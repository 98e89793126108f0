#include "platform/linux/host_path_at.h"

#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/linux/host_path.h"

namespace plat::host {
namespace {

// Each step opens this much of the path at most: well below PATH_MAX, and far above NAME_MAX,
// so every step holds at least one whole name.
constexpr size_t kStep = PATH_MAX / 2;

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

std::string HostDirectoryOf(std::string_view hostPath) {
  const size_t slash = hostPath.find_last_of('/');
  if (slash == std::string_view::npos) return ".";
  return slash == 0 ? std::string("/") : std::string(hostPath.substr(0, slash));
}

std::string HostLastName(std::string_view hostPath) {
  const size_t slash = hostPath.find_last_of('/');
  const std::string_view name =
      slash == std::string_view::npos ? hostPath : hostPath.substr(slash + 1);
  return name.empty() ? std::string(".") : std::string(name);
}

int OpenHostDirectory(std::string_view hostPath) {
  HostPathAt at(hostPath);
  if (at.error() != 0) {
    errno = at.error();
    return -1;
  }
  return openat(at.dir(), at.rest(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

int OpenDriveParentWithoutLinks(std::u16string_view drivePath, std::string* name) {
  std::u16string_view bare = drivePath;
  if (bare.starts_with(u"\\\\?\\")) bare.remove_prefix(4);
  std::string host, root;
  if (!ResolveHostPath(drivePath, &host) || !ResolveHostPath(bare.substr(0, 2), &root)) {
    errno = ENOENT;
    return -1;
  }
  std::string_view below(host);
  if (root != "/") below.remove_prefix(root.size());
  std::vector<std::string> names;
  for (size_t at = 0; at < below.size();) {
    const size_t end = std::min(below.find('/', at), below.size());
    if (end > at) names.emplace_back(below.substr(at, end - at));
    at = end + 1;
  }
  // A trailing separator, or none at all, means the directory itself.
  name->assign(1, '.');  // not `= "."`: GCC 12's false -Wrestrict, as above
  if (!names.empty() && !below.ends_with('/')) {
    *name = std::move(names.back());
    names.pop_back();
  }
  int fd = OpenHostDirectory(root);
  for (const std::string& directory : names) {
    if (fd < 0) break;
    const int next = openat(fd, directory.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int error = errno;
    close(fd);
    fd = next;
    errno = error;
  }
  return fd;
}

}  // namespace plat::host
