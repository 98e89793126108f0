#include "platform/file_rewrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/linux/descriptor.h"
#include "platform/linux/file_identity.h"
#include "platform/linux/host_path_at.h"
#include "platform/write_group.h"

namespace plat {
namespace {

using host::Descriptor;
using host::IdentityOf;
using host::PathLeadsElsewhere;

}  // namespace

EntryKind QueryEntry(std::u16string_view path, FileIdentity* identity) {
  std::string name;
  Descriptor directory(host::OpenDriveParentWithoutLinks(path, &name));
  if (directory.fd() < 0) {
    return PathLeadsElsewhere(errno) ? EntryKind::kPathMissing : EntryKind::kError;
  }
  struct stat st;
  if (fstatat(directory.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return EntryKind::kMissing;
    return errno == ENOTDIR ? EntryKind::kPathMissing : EntryKind::kError;
  }
  if (identity != nullptr) *identity = IdentityOf(st);
  if (S_ISREG(st.st_mode)) return EntryKind::kFile;
  if (S_ISDIR(st.st_mode)) return EntryKind::kDirectory;
  return EntryKind::kOther;
}

bool ReadRegularFile(std::u16string_view path, uint64_t capacity, std::string* bytes,
                     FileIdentity* identity) {
  Descriptor file(
      host::OpenBelowDriveWithoutLinks(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (file.fd() < 0) return false;
  struct stat st;
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  if (fstat(file.fd(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<uint64_t>(st.st_size) >= capacity || fcntl(file.fd(), F_OFD_SETLK, &lock) != 0) {
    return false;
  }
  bytes->assign(static_cast<size_t>(st.st_size), '\0');
  size_t got = 0;
  while (got < bytes->size()) {
    ssize_t n = read(file.fd(), bytes->data() + got, bytes->size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  char extra;
  if (got != bytes->size() || read(file.fd(), &extra, 1) != 0) return false;
  *identity = IdentityOf(st);
  return true;
}

RewriteResult RewriteFileAtomically(std::u16string_view path, std::string_view data,
                                    const FileIdentity& expected, MetadataNotKept* notKept) {
  if (notKept != nullptr) *notKept = MetadataNotKept();
  WriteGroup group;
  size_t id = 0;
  const RewriteResult staged = group.StageRewrite(path, data, expected, &id);
  if (staged != RewriteResult::kDone) return staged;
  group.MakeDurable();
  return group.Commit(id, notKept);
}

bool ClearHiddenAndSystemAttributes(std::u16string_view path) {
  return QueryEntry(path, nullptr) == EntryKind::kFile;
}

}  // namespace plat
