#pragma once
#include <string_view>

#include "platform/file_rewrite.h"

// The backup tree's directories and copies. Paths are drive-form long paths. No call here
// follows a symbolic link below the drive root: a link in the backup tree never redirects a
// copy, it makes the backup fail.
namespace plat {

// Why a backup could not be made. A cleaner rewrites a file only after kNone or kExists.
enum class BackupError {
  kNone,
  kExists,        // the copy is already there (a copy only ever gets its name once it is whole)
  kChanged,       // the file changed or went while it was copied: nothing was named
  kNoSpace,       // the disk or the quota is full
  kIoError,       // the disk reported a read or write error
  kAccessDenied,  // no permission to write there, or a read-only file system
  kInTheWay,      // a link, or anything else that is no directory, where the tree needs one
  kTooLong,       // a name or the path is longer than the file system takes
  kOther,
};

// CreateDirectoryW for every missing level of `path`: each level below the drive root is opened
// in the one above it and made there private to its owner (0700) when it is missing.
BackupError MakePrivateDirectories(std::u16string_view path);

// CopyFileW(fail if exists): copies the regular file `source`, which must still be exactly
// `expected`, to `target`. The copy is written under no name, flushed to disk and only then named
// `target`, private to the owner (0600), so a process killed at any moment leaves a whole copy or
// none. An existing `target` stays as it is (kExists). Where the file system cannot make a
// nameless file, the copy is written under a temporary name in the same directory first.
BackupError CopyToNewPrivateFile(std::u16string_view source, const FileIdentity& expected,
                                 std::u16string_view target);

// The temporary name of a copy on a file system without nameless files; a leftover of a copy
// that was cut short is removed by the next copy into that directory.
inline constexpr char kBackupTemporaryName[] = "~qodFileRep-backup";

}  // namespace plat
