#include "platform/backup_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/linux/drive_table.h"
#include "platform/linux/host_path.h"
#include "platform/linux/host_path_at.h"
#include "platform/linux/descriptor.h"
#include "platform/linux/file_identity.h"

namespace plat {
namespace {

using host::Descriptor;

// The drive root of a drive-form path, opened, and the names below it.
int OpenDriveRoot(std::u16string_view drivePath, std::vector<std::string>* names) {
  std::u16string_view bare = drivePath;
  if (bare.starts_with(u"\\\\?\\")) bare.remove_prefix(4);
  std::string host, root;
  if (!host::ResolveHostPath(drivePath, &host) || !host::ResolveHostPath(bare.substr(0, 2), &root)) {
    errno = ENOENT;
    return -1;
  }
  std::string_view below(host);
  if (root != "/") below.remove_prefix(root.size());
  for (size_t at = 0; at < below.size();) {
    const size_t end = std::min(below.find('/', at), below.size());
    if (end > at) names->emplace_back(below.substr(at, end - at));
    at = end + 1;
  }
  return host::OpenHostDirectory(root);
}

}  // namespace

BackupError MakePrivateDirectories(std::u16string_view path) {
  // Mostly the folder, or the one above it, is there already (another file of the directory,
  // of a directory beside it): one open without links finds it, and only what is missing below
  // it is walked; else each level from the drive root is opened in turn, and made if need be.
  const int flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  Descriptor directory(host::OpenBelowDriveWithoutLinks(path, flags));
  if (directory.fd() >= 0) return BackupError::kNone;
  std::vector<std::string> names;
  std::u16string_view above = path;
  while (!above.empty() && above.back() == u'\\') above.remove_suffix(1);
  const size_t cut = above.find_last_of(u'\\');
  if (errno == ENOENT && cut != std::u16string_view::npos && cut > 0 && above[cut - 1] != u':') {
    directory.Reset(host::OpenBelowDriveWithoutLinks(above.substr(0, cut), flags));
  }
  if (directory.fd() >= 0) {
    names.push_back(host::WideToHostName(above.substr(cut + 1)));
  } else {
    directory.Reset(OpenDriveRoot(path, &names));
  }
  if (directory.fd() < 0) return host::BackupErrorOf(errno);
  for (const std::string& name : names) {
    const int levelFlags = flags | O_NOFOLLOW;
    int next = openat(directory.fd(), name.c_str(), levelFlags);
    if (next < 0 && errno == ENOENT) {
      // Made in the directory just opened, so no link planted above can move it elsewhere.
      if (mkdirat(directory.fd(), name.c_str(), 0700) != 0 && errno != EEXIST) return host::BackupErrorOf(errno);
      next = openat(directory.fd(), name.c_str(), levelFlags);
    }
    if (next < 0) return host::BackupErrorOf(errno);
    directory.Reset(next);
  }
  return BackupError::kNone;
}

}  // namespace plat
