/*
 * Works out where a file's dated backup lies on its own drive, creates the folders for it and
 * makes the copy. BackupCopyPath adds the local date and leaves the rest to BackupCopyPathOn,
 * whose result is the target for MakeBackupCopy. That function copies only after
 * MakeLongDirectoryPath has succeeded, and its result can be turned into a message by
 * BackupErrorText.
 */
#include "monitor/cleaning/backup_copy.h"

#include <cstring>
#include <ctime>
#include <string>

#include "common/long_path.h"
#include "platform/backup_files.h"
#include "platform/code_page.h"
#include "platform/file_rewrite.h"

namespace {

// A directory name must fit the 260-character room of one path component.
constexpr size_t kComponentRoom = 260;
// The original's component table: a path deeper than this is never created.
constexpr size_t kMaxComponents = 887;
// The backup tree's folder in the root of every drive.
constexpr std::u16string_view kBackupFolder = u"__repfile_backup";

// The search resumes at the point of removal, so adjacent occurrences go as well.
void RemoveAll(std::u16string* text, std::u16string_view what) {
  for (size_t at = text->find(what); at != std::u16string::npos; at = text->find(what, at)) {
    text->erase(at, what.size());
  }
}

}  // namespace

plat::BackupError MakeLongDirectoryPath(std::u16string_view longPath) {
  if (!IsLongDrivePath(longPath)) return plat::BackupError::kOther;
  if (longPath.size() > kMaxLongPath) return plat::BackupError::kTooLong;
  std::u16string work(longPath);
  RemoveAll(&work, kLongPathPrefix);
  const size_t slash = work.find_last_of(u'\\');
  if (slash == std::u16string::npos) return plat::BackupError::kOther;
  // The last component is the file's own name and is cut off, so it is never created as a
  // directory.
  work.resize(slash);
  size_t components = 0;
  for (size_t start = 0; start <= work.size();) {
    size_t end = work.find(u'\\', start);
    if (end == std::u16string::npos) end = work.size();
    // Empty pieces between doubled backslashes are not counted, but the drive is: `C:\a\b` has 3
    // components. The longest name that passes has 259 characters.
    if (end > start && (end - start >= kComponentRoom || ++components > kMaxComponents)) {
      return plat::BackupError::kTooLong;
    }
    start = end + 1;
  }
  // The drive alone has no directory to make.
  if (components < 2) return plat::BackupError::kOther;
  // The prefix was taken off so that its `?` would not count as a component; it goes back on for
  // the call.
  return plat::MakePrivateDirectories(std::u16string(kLongPathPrefix) + work);
}

std::u16string BackupCopyPath(plat::Clock& clock, std::u16string_view longPath) {
  char date[32] = "";
  std::tm local{};
  // A clock that cannot say the date still gets a folder of its own.
  if (!clock.LocalTime(clock.Now(), &local) || std::strftime(date, sizeof date, "%Y-%m-%d", &local) == 0) {
    // ParseBackupDate refuses this name, as it is not ten characters long.
    std::strcpy(date, "0");
  }
  return BackupCopyPathOn(plat::GbkToWide(date), longPath);
}

std::u16string BackupCopyPathOn(std::u16string_view date, std::u16string_view longPath) {
  std::u16string target(longPath);
  const size_t at = target.find(u":\\");
  if (at == std::u16string::npos) return std::u16string();
  // With the date 2026-01-05, `\\?\D:\data\a.txt` becomes
  // `\\?\D:\__repfile_backup\2026-01-05\data\a.txt`.
  target.replace(at, 2, u":\\" + std::u16string(kBackupFolder) + u"\\" + std::u16string(date) + u"\\");
  return target;
}

std::u16string BackupTreePath(std::u16string_view longPath) {
  const size_t at = longPath.find(u":\\");
  if (at == std::u16string_view::npos) return std::u16string();
  return std::u16string(longPath.substr(0, at + 2)) + std::u16string(kBackupFolder);
}

bool BackupWanted(std::u16string_view longPath) {
  const size_t at = longPath.find(u":\\");
  // A path without a drive still wants a backup; BackupCopyPathOn gives it an empty target, which
  // MakeBackupCopy answers with kOther.
  if (at == std::u16string_view::npos) return true;
  const std::u16string root = std::u16string(longPath.substr(0, at + 2)) + std::u16string(kBackupFolder);
  return plat::QueryEntry(root, nullptr) != plat::EntryKind::kFile;
}

plat::BackupError MakeBackupCopy(std::u16string_view longPath, const plat::FileIdentity& identity,
                                 std::u16string_view target) {
  if (target.empty()) return plat::BackupError::kOther;
  try {
    const plat::BackupError made = MakeLongDirectoryPath(target);
    if (made != plat::BackupError::kNone) return made;
  } catch (...) {
    // Anything thrown while the directories are made, such as a failed allocation, is reported as
    // an ordinary error, and no copy is tried.
    return plat::BackupError::kOther;
  }
  return plat::CopyToNewPrivateFile(longPath, identity, target);
}

const char* BackupErrorText(plat::BackupError error) {
  switch (error) {
    case plat::BackupError::kNone:
    case plat::BackupError::kExists:
      return "备份完成";
    case plat::BackupError::kChanged:
      return "文件在备份时被改动";
    case plat::BackupError::kNoSpace:
      return "磁盘空间不足";
    case plat::BackupError::kIoError:
      return "磁盘读写错误";
    case plat::BackupError::kAccessDenied:
      return "没有写入备份目录的权限";
    case plat::BackupError::kInTheWay:
      return "备份路径中有链接或不是目录的文件";
    case plat::BackupError::kTooLong:
      return "备份路径过长";
    case plat::BackupError::kOther:
      break;
  }
  return "系统错误";
}
