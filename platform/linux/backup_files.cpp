#include "platform/backup_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/linux/host_path.h"
#include "platform/linux/host_path_at.h"
#include "platform/linux/descriptor.h"

namespace plat {
namespace {

using host::Descriptor;

BackupError ErrorOf(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
      return BackupError::kNoSpace;
    case EIO:
      return BackupError::kIoError;
    case EACCES:
    case EPERM:
    case EROFS:
      return BackupError::kAccessDenied;
    case ENOTDIR:
    case ELOOP:
      return BackupError::kInTheWay;
    case ENAMETOOLONG:
      return BackupError::kTooLong;
    default:
      return BackupError::kOther;
  }
}

bool Unchanged(const struct stat& st, const FileIdentity& expected) {
  return S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) == expected.size &&
         static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec ==
             expected.modifiedNs &&
         static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec ==
             expected.changedNs &&
         st.st_ino == expected.inode && st.st_dev == expected.device;
}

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

// Copies `size` bytes of `in` to `out` in the kernel and flushes them to disk.
BackupError Fill(int out, int in, uint64_t size) {
  off_t offset = 0;
  while (static_cast<uint64_t>(offset) < size) {
    const ssize_t n = sendfile(out, in, &offset, static_cast<size_t>(size - offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ErrorOf(errno);
    if (n == 0) return BackupError::kChanged;  // the file shrank under the copy
  }
  return fsync(out) == 0 ? BackupError::kNone : ErrorOf(errno);
}

// Whether the source is still exactly the file that was read, so the copy holds one version of
// it and never a mix of two.
BackupError CheckSource(int in, const FileIdentity& expected) {
  struct stat st;
  if (fstat(in, &st) != 0) return ErrorOf(errno);
  return Unchanged(st, expected) ? BackupError::kNone : BackupError::kChanged;
}

// A name that is already there keeps what it holds: a regular file is the whole copy of an
// earlier call, anything else is in the way.
BackupError ErrorOfNaming(int directory, const std::string& name, int error) {
  if (error != EEXIST) return ErrorOf(error);
  struct stat st;
  return fstatat(directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)
             ? BackupError::kExists
             : BackupError::kInTheWay;
}

// The copy is written without a name and linked into place once it is whole.
BackupError CopyNameless(int directory, int out, int in, const FileIdentity& expected,
                         const std::string& name) {
  BackupError error = Fill(out, in, expected.size);
  if (error == BackupError::kNone) error = CheckSource(in, expected);
  if (error != BackupError::kNone) return error;
  char procPath[64];
  std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", out);
  if (linkat(AT_FDCWD, procPath, directory, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    return ErrorOfNaming(directory, name, errno);
  }
  return BackupError::kNone;
}

// For file systems without nameless files: a temporary name, renamed into place only where
// nothing has the name yet.
BackupError CopyThroughTemporaryName(int directory, int in, const FileIdentity& expected,
                                     const std::string& name) {
  if (name == kBackupTemporaryName) return BackupError::kInTheWay;
  // One Monitor, one cleaning thread: a file under this name is a copy that was cut short.
  if (unlinkat(directory, kBackupTemporaryName, 0) != 0 && errno != ENOENT) {
    return ErrorOf(errno == EISDIR ? ENOTDIR : errno);
  }
  Descriptor out(openat(directory, kBackupTemporaryName,
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.fd() < 0) return ErrorOf(errno);
  BackupError error = Fill(out.fd(), in, expected.size);
  if (error == BackupError::kNone) error = CheckSource(in, expected);
  if (error == BackupError::kNone &&
      renameat2(directory, kBackupTemporaryName, directory, name.c_str(), RENAME_NOREPLACE) != 0) {
    // A file system without the no-replace rename still refuses to link over a name.
    int failure = errno;
    if (failure == EINVAL && linkat(directory, kBackupTemporaryName, directory, name.c_str(), 0) == 0) {
      failure = 0;
    }
    if (failure != 0) error = ErrorOfNaming(directory, name, failure);
  }
  unlinkat(directory, kBackupTemporaryName, 0);
  return error;
}

}  // namespace

BackupError MakePrivateDirectories(std::u16string_view path) {
  std::vector<std::string> names;
  Descriptor directory(OpenDriveRoot(path, &names));
  if (directory.fd() < 0) return ErrorOf(errno);
  for (const std::string& name : names) {
    const int flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int next = openat(directory.fd(), name.c_str(), flags);
    if (next < 0 && errno == ENOENT) {
      // Made in the directory just opened, so no link planted above can move it elsewhere.
      if (mkdirat(directory.fd(), name.c_str(), 0700) != 0 && errno != EEXIST) return ErrorOf(errno);
      next = openat(directory.fd(), name.c_str(), flags);
    }
    if (next < 0) return ErrorOf(errno);
    directory.Reset(next);
  }
  return BackupError::kNone;
}

BackupError CopyToNewPrivateFile(std::u16string_view source, const FileIdentity& expected,
                                 std::u16string_view target) {
  std::string from;
  if (!host::ResolveHostPath(source, &from)) return BackupError::kOther;
  // The target lies in the backup tree, where a link at any level could redirect the copy.
  std::string name;
  Descriptor directory(host::OpenDriveParentWithoutLinks(target, &name));
  if (directory.fd() < 0) return ErrorOf(errno);
  if (name == ".") return BackupError::kOther;
  struct stat st;
  if (fstatat(directory.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    return ErrorOfNaming(directory.fd(), name, EEXIST);
  }
  if (errno != ENOENT) return ErrorOf(errno);

  // The file read, never one a link on the way leads to; the identity check below catches a
  // file replaced since.
  Descriptor in(host::OpenBelowDriveWithoutLinks(source, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (in.fd() < 0) {
    const int error = errno;
    return error == ENOENT || error == ENOTDIR || error == ELOOP || error == EXDEV
               ? BackupError::kChanged
               : ErrorOf(error);
  }
  BackupError error = CheckSource(in.fd(), expected);
  if (error != BackupError::kNone) return error;

  Descriptor out(openat(directory.fd(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  if (out.fd() >= 0) {
    error = CopyNameless(directory.fd(), out.fd(), in.fd(), expected, name);
  } else if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
    error = CopyThroughTemporaryName(directory.fd(), in.fd(), expected, name);
  } else {
    error = ErrorOf(errno);
  }
  if (error != BackupError::kNone) return error;
  // The name reaches the disk before the caller replaces the file it keeps.
  Descriptor listing(openat(directory.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (listing.fd() >= 0 && fsync(listing.fd()) != 0 && errno == EIO) return BackupError::kIoError;
  return BackupError::kNone;
}

}  // namespace plat
