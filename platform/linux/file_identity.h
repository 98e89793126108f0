#pragma once
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>

#include "platform/backup_files.h"
#include "platform/file_rewrite.h"

// What the rewrite, the backup copies and the lookups of the cleaner share about a file's
// status and the errors of the calls on it.
namespace plat::host {

inline FileIdentity IdentityOf(const struct stat& st) {
  FileIdentity id;
  id.size = static_cast<uint64_t>(st.st_size);
  id.modifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  id.changedNs = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  id.inode = st.st_ino;
  id.device = st.st_dev;
  return id;
}

// Size, modification time and place: what a rewrite compares (its own metadata changes, made
// after the read, would move the status-change time).
inline bool SameIdentity(const FileIdentity& a, const FileIdentity& b) {
  return a.size == b.size && a.modifiedNs == b.modifiedNs && a.inode == b.inode &&
         a.device == b.device;
}

// The path no longer leads to a file: it is gone, or a link took a name on the way.
inline bool PathLeadsElsewhere(int error) {
  return error == ENOENT || error == ENOTDIR || error == ELOOP || error == EXDEV;
}

inline BackupError BackupErrorOf(int error) {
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

}  // namespace plat::host
