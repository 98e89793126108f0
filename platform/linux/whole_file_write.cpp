#include "platform/whole_file_write.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/linux/host_path_at.h"
#include "platform/linux/descriptor.h"
#include "platform/linux/file_identity.h"
#include "platform/linux/sparse_copy.h"

namespace plat {
namespace {

// The name a file waits under where the file system makes no nameless files; it never ends in
// a script's extension, so the Monitor never takes it for a script.
constexpr char kTemporaryName[] = ".~qodFileRep-restore";

using host::Descriptor;
using host::IdentityOf;

// The file of the source's content with `mode`, still without its final name: nameless where
// the file system allows, else under the temporary name (`*temporary` set).
int WriteUnnamed(int directory, const HeldFile& source, mode_t mode, bool* temporary,
                 uid_t owner, gid_t group, bool giveOwner) {
  *temporary = false;
  Descriptor out(openat(directory, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  if (out.fd() < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    // A leftover of a write cut short.
    unlinkat(directory, kTemporaryName, 0);
    out.Reset(openat(directory, kTemporaryName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                     0600));
    *temporary = out.fd() >= 0;
  }
  if (out.fd() < 0) return -1;
  // Owner first: a change of owner would clear the mode's special bits.
  if (giveOwner && fchown(out.fd(), owner, group) != 0 && errno != EPERM && errno != EINVAL) {
    if (*temporary) unlinkat(directory, kTemporaryName, 0);
    return -1;
  }
  if (host::CopyKeepingHoles(out.fd(), static_cast<int>(source.handle()), source.identity().size) != 0 ||
      !source.Unchanged() || fchmod(out.fd(), mode) != 0 || fsync(out.fd()) != 0) {
    if (*temporary) unlinkat(directory, kTemporaryName, 0);
    return -1;
  }
  return out.Release();
}

// Gives the written file its name: only where the name is free, or over what holds it.
NewFileResult Name(int directory, int fd, bool temporary, const std::string& name, bool replace) {
  std::string from = kTemporaryName;
  if (!temporary) {
    char procPath[64];
    std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", fd);
    if (!replace) {
      if (linkat(AT_FDCWD, procPath, directory, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        return NewFileResult::kDone;
      }
      return errno == EEXIST ? NewFileResult::kExists : NewFileResult::kFailed;
    }
    unlinkat(directory, kTemporaryName, 0);
    if (linkat(AT_FDCWD, procPath, directory, kTemporaryName, AT_SYMLINK_FOLLOW) != 0) {
      return NewFileResult::kFailed;
    }
  }
  int done = replace ? renameat(directory, from.c_str(), directory, name.c_str())
                     : renameat2(directory, from.c_str(), directory, name.c_str(), RENAME_NOREPLACE);
  if (done != 0 && !replace && errno == EINVAL) {
    done = linkat(directory, from.c_str(), directory, name.c_str(), 0);
  }
  const int error = errno;
  unlinkat(directory, kTemporaryName, 0);
  if (done == 0) return NewFileResult::kDone;
  return error == EEXIST ? NewFileResult::kExists : NewFileResult::kFailed;
}

NewFileResult Write(std::u16string_view path, const HeldFile& source, bool replace,
                    const BeforeNaming* before) {
  std::string name;
  Descriptor directory(host::OpenDriveParentWithoutLinks(path, &name));
  if (directory.fd() < 0 || name == "." || name == ".." || name == kTemporaryName) {
    return NewFileResult::kFailed;
  }
  struct stat st;
  if (fstatat(directory.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!replace) return NewFileResult::kExists;
    if (S_ISDIR(st.st_mode)) return NewFileResult::kFailed;
  }
  struct stat parent;
  if (fstat(directory.fd(), &parent) != 0) return NewFileResult::kFailed;
  bool temporary = false;
  Descriptor out(WriteUnnamed(directory.fd(), source, replace ? 0600 : 0644, &temporary,
                              parent.st_uid, parent.st_gid, !replace));
  if (out.fd() < 0) return NewFileResult::kFailed;
  // Naming moves only the status-change time.
  struct stat coming;
  if (before != nullptr && *before &&
      (fstat(out.fd(), &coming) != 0 ||
       !(*before)({static_cast<uint64_t>(coming.st_dev), static_cast<uint64_t>(coming.st_ino),
                   static_cast<uint64_t>(coming.st_size), IdentityOf(coming).modifiedNs}))) {
    if (temporary) unlinkat(directory.fd(), kTemporaryName, 0);
    return NewFileResult::kFailed;
  }
  const NewFileResult result = Name(directory.fd(), out.fd(), temporary, name, replace);
  if (result == NewFileResult::kDone) {
    Descriptor listing(openat(directory.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (listing.fd() >= 0) fsync(listing.fd());
  }
  return result;
}

}  // namespace

NewFileResult CreateFileFrom(std::u16string_view path, const HeldFile& source,
                             const BeforeNaming* before) {
  return Write(path, source, /*replace=*/false, before);
}

NewFileResult ReplaceWithPrivateCopy(std::u16string_view path, const HeldFile& source) {
  return Write(path, source, /*replace=*/true, nullptr);
}

}  // namespace plat
