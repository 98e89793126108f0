#pragma once
#include <string>
#include <string_view>

#include "platform/backup_files.h"
#include "platform/clock.h"
#include "platform/file_rewrite.h"

// Where the untouched file of a long path is kept today: X:\__repfile_backup\<date>\<its path
// from the drive root>.
std::u16string BackupCopyPath(plat::Clock& clock, std::u16string_view longPath);
// The same for the folder of another day ("YYYY-MM-DD"). Empty for a path without a drive.
std::u16string BackupCopyPathOn(std::u16string_view date, std::u16string_view longPath);
// The backup tree of the long path's drive: \\?\X:\__repfile_backup. Empty without a drive.
std::u16string BackupTreePath(std::u16string_view longPath);
// Whether the file's drive keeps backups: a plain file (a regular file, not a link) named
// __repfile_backup in the drive root says it does not, and its files are cleaned without one.
bool BackupWanted(std::u16string_view longPath);
// Copies the untouched file, still exactly `identity`, to `target` (BackupCopyPath), making the
// directories above it. The first whole copy of a day stays (kExists). The file may be rewritten
// only after kNone or kExists.
plat::BackupError MakeBackupCopy(std::u16string_view longPath, const plat::FileIdentity& identity,
                                 std::u16string_view target);
// The reason of a failed backup as the console, the replacement log and the system log give it
// (GBK).
const char* BackupErrorText(plat::BackupError error);
// Creates every missing directory level above the file of a long path. A path beyond the
// original's limits (a name of 260 characters or more, more than 887 levels) gives kTooLong.
plat::BackupError MakeLongDirectoryPath(std::u16string_view longPath);
