#include "monitor/run/backup_verbs.h"

#include <algorithm>
#include <string>
#include <vector>

#include "common/gbk_text.h"
#include "common/log_text.h"
#include "common/md5.h"
#include "monitor/cleaning/backup_copy.h"
#include "monitor/cleaning/backup_dates.h"
#include "monitor/cleaning/restored_files.h"
#include "monitor/run/one_shot_verbs.h"
#include "monitor/services/console_print.h"
#include "monitor/services/journal_records.h"
#include "platform/backup_tree.h"
#include "platform/code_page.h"
#include "platform/file_rewrite.h"
#include "platform/folder_path.h"
#include "platform/whole_file_write.h"

namespace {

// Copies are only ever made of files below the cleaning's 4 GiB bound.
constexpr uint64_t kMaxCopyBytes = 4294967296ull;

struct DatedCopy {
  std::string date;  // YYYY-MM-DD
  int64_t day = 0;
  std::u16string path;
};

struct TargetFile {
  std::u16string longPath;
  std::string display;  // GBK drive form for the console
};

std::string Display(std::u16string_view longPath) {
  std::string text = plat::WideToGbk(longPath);
  RemoveAll(&text, "\\\\?\\");
  return EscapeControls(text);
}

void Say(MonitorServices& services, const std::string& text) {
  ConsolePrint(services.console, "%s\r\n", text.c_str());
}

// The drive's backup tree itself or anything below it.
bool IsInBackupTree(std::u16string_view longPath) {
  const std::u16string tree = BackupTreePath(longPath);
  if (tree.empty() || longPath.size() < tree.size() ||
      (longPath.size() > tree.size() && longPath[tree.size()] != u'\\')) {
    return false;
  }
  const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? c - u'A' + u'a' : c; };
  return std::equal(tree.begin(), tree.end(), longPath.begin(),
                    [&](char16_t a, char16_t b) { return lower(a) == lower(b); });
}

// The file an operand names; false (after the failure is reported) for one that names none.
bool ResolveTarget(MonitorServices& services, const MonitorProgram& program, std::string_view operand,
                   TargetFile* target, int* failure) {
  if (!plat::DrivePathOfArgument(operand, &target->longPath)) {
    *failure = FailOneShot(services, program,
                           "路径“" + EscapeControls(std::string(operand)) +
                               "”不是文件路径，或不在 drives.ini 的任何驱动器之内！");
    return false;
  }
  target->display = Display(target->longPath);
  // A copy of a copy is no backup of a site's file. Case-blind, as the Monitor's own exclusion
  // of the tree is: it never backs up a file below "X:\__REPFILE_BACKUP" either.
  if (IsInBackupTree(target->longPath)) {
    *failure = FailOneShot(services, program, "“" + target->display + "”位于备份目录之中，不能对它恢复或列出备份！");
    return false;
  }
  return true;
}

// Every dated copy of the file, newest first. Folders whose name is no real date are not
// backup folders; a link in the tree leads nowhere.
std::vector<DatedCopy> FindCopies(std::u16string_view longPath) {
  std::vector<DatedCopy> copies;
  std::vector<std::u16string> folders;
  if (!plat::ListRealDirectories(BackupTreePath(longPath), &folders)) return copies;
  for (const std::u16string& folder : folders) {
    DatedCopy copy;
    copy.date = plat::WideToGbk(folder);
    if (!ParseBackupDate(copy.date, &copy.day)) continue;
    copy.path = BackupCopyPathOn(folder, longPath);
    if (plat::QueryEntry(copy.path, nullptr) == plat::EntryKind::kFile) copies.push_back(std::move(copy));
  }
  std::sort(copies.begin(), copies.end(),
            [](const DatedCopy& a, const DatedCopy& b) { return a.day > b.day; });
  return copies;
}

// The current file: false with `exists` unset when there is none; false with it set when it is
// there but cannot be read as a file.
bool ReadCurrent(std::u16string_view longPath, bool* exists, std::string* bytes,
                 plat::FileIdentity* identity) {
  *exists = false;
  switch (plat::QueryEntry(longPath, identity)) {
    case plat::EntryKind::kMissing:
      return true;
    case plat::EntryKind::kFile:
      *exists = true;
      return plat::ReadRegularFile(longPath, kMaxCopyBytes, bytes, identity);
    default:
      *exists = true;
      return false;
  }
}

// Keeps the content the restore replaces in today's folder, so that restoring the newest copy
// again undoes the restore. Today's copy, when there is one, is never lost: it is replaced only
// by the content being put back (which then lives in the file), and where it is a third content
// the restore is refused. "" or the reason of the refusal.
std::string KeepCurrentContent(MonitorServices& services, std::u16string_view longPath,
                               const std::string& current, const plat::FileIdentity& identity,
                               const std::string& restoring, std::u16string* kept,
                               bool* made) {
  *made = false;
  *kept = BackupCopyPath(services.clock, longPath);
  plat::FileIdentity found;
  switch (plat::QueryEntry(*kept, &found)) {
    case plat::EntryKind::kMissing:
    case plat::EntryKind::kPathMissing: {
      const plat::BackupError error = MakeBackupCopy(longPath, identity, *kept);
      *made = error == plat::BackupError::kNone;
      if (*made) return "";
      if (error != plat::BackupError::kExists) return BackupErrorText(error);
      break;  // made meanwhile: looked at below
    }
    case plat::EntryKind::kFile:
      break;
    default:
      return BackupErrorText(plat::BackupError::kInTheWay);
  }
  std::string today;
  plat::FileIdentity todayIdentity;
  if (!plat::ReadRegularFile(*kept, kMaxCopyBytes, &today, &todayIdentity)) {
    return BackupErrorText(plat::BackupError::kIoError);
  }
  if (today == current) return "";
  if (today != restoring) {
    return "今天的备份目录中已有此文件的另一份内容，为免覆盖它，请先用 /Restore 恢复今天的备份";
  }
  return plat::ReplaceWithPrivateFile(*kept, current) == plat::NewFileResult::kDone
             ? ""
             : BackupErrorText(plat::BackupError::kOther);
}

// A restore that was not done leaves today's folder as it found it, so a retry puts back the
// copy asked for: a copy made for it goes (the file still holds that content), and a copy it
// replaced gets back the content it held, which was the one to restore.
void UndoKeptContent(const std::u16string& kept, bool made, const std::string& restoring) {
  if (made) {
    plat::RemoveFile(kept);
  } else {
    plat::ReplaceWithPrivateFile(kept, restoring);
  }
}

}  // namespace

int RunRestoreVerb(MonitorServices& services, MonitorProgram& program, std::string_view path,
                   std::string_view date) {
  TargetFile target;
  int failure = kOneShotError;
  if (!ResolveTarget(services, program, path, &target, &failure)) return failure;
  int64_t wantedDay = 0;
  if (!date.empty() && !ParseBackupDate(date, &wantedDay)) {
    return FailOneShot(services, program,
                       "日期“" + EscapeControls(std::string(date)) + "”无效，应为 YYYY-MM-DD 形式的日期！");
  }
  const std::vector<DatedCopy> copies = FindCopies(target.longPath);
  if (copies.empty()) return FailOneShot(services, program, "文件“" + target.display + "”没有备份！");
  const DatedCopy* chosen = &copies.front();
  if (!date.empty()) {
    chosen = nullptr;
    for (const DatedCopy& copy : copies) {
      if (copy.day == wantedDay) chosen = &copy;
    }
    if (chosen == nullptr) {
      return FailOneShot(services, program,
                         "文件“" + target.display + "”没有 " + std::string(date) + " 的备份！");
    }
  }

  std::string restoring;
  plat::FileIdentity copyIdentity;
  if (!plat::ReadRegularFile(chosen->path, kMaxCopyBytes, &restoring, &copyIdentity)) {
    return FailOneShot(services, program, "读取文件“" + target.display + "”" + chosen->date + " 的备份失败！");
  }
  bool exists = false;
  std::string current;
  plat::FileIdentity identity;
  if (!ReadCurrent(target.longPath, &exists, &current, &identity)) {
    return FailOneShot(services, program, "文件“" + target.display + "”无法读取，或不是普通文件，未恢复！");
  }
  if (exists && current == restoring) {
    Say(services, "文件“" + target.display + "”的内容与 " + chosen->date + " 的备份相同，无需恢复。");
    return kOneShotDone;
  }

  std::u16string kept;
  bool madeKept = false;
  if (exists) {
    const std::string refused =
        KeepCurrentContent(services, target.longPath, current, identity, restoring, &kept, &madeKept);
    if (!refused.empty()) {
      return FailOneShot(services, program,
                         "文件“" + target.display + "”的当前内容未能备份（" + refused + "），未恢复！");
    }
  }
  if (exists) {
    switch (plat::RewriteFileAtomically(target.longPath, restoring, identity)) {
      case plat::RewriteResult::kDone:
        break;
      case plat::RewriteResult::kChanged:
      case plat::RewriteResult::kBusy:
        UndoKeptContent(kept, madeKept, restoring);
        return FailOneShot(services, program,
                           "文件“" + target.display + "”正被其他程序使用或改动，未恢复，请稍后重试！");
      case plat::RewriteResult::kFailed:
        UndoKeptContent(kept, madeKept, restoring);
        return FailOneShot(services, program, "写入文件“" + target.display + "”失败，未恢复！");
    }
  } else if (plat::CreateFileWithContent(target.longPath, restoring) != plat::NewFileResult::kDone) {
    return FailOneShot(services, program, "写入文件“" + target.display + "”失败，未恢复！");
  }

  // A watching Monitor leaves the file alone while it is exactly as it is now.
  plat::FileIdentity after;
  bool trimmed = false;
  const bool remembered =
      plat::QueryEntry(target.longPath, &after) == plat::EntryKind::kFile &&
      RememberRestoredFile(program.executableDirectory, target.longPath, after, &trimmed);
  const std::string message = "文件“" + target.display + "”已恢复为 " + chosen->date + " 的备份（" +
                              std::to_string(restoring.size()) + " 字节）";
  journal::RecordFileEvent(services, program.executableDirectory, "restored", journal::kNotice, message,
                           {target.longPath, chosen->path, -1,
                            exists ? static_cast<int64_t>(current.size()) : -1,
                            static_cast<int64_t>(restoring.size())});
  Say(services, message + "。");
  if (exists) {
    Say(services, "恢复前的内容已备份到“" + Display(kept) + "”，再次执行 /Restore 即可撤销本次恢复。");
  } else {
    Say(services, "文件原已不存在，已按所在目录的所有者新建（权限 0644）。");
  }
  if (trimmed) {
    Say(services, "Config\\Restored.txt 超过 4 MiB，其中较早的恢复记录已删除。");
  }
  if (!remembered) {
    Say(services, "未能记下本次恢复（Config\\Restored.txt），正在监控的程序可能会再次清除此文件。");
  }
  return kOneShotDone;
}

int RunBackupsVerb(MonitorServices& services, MonitorProgram& program, std::string_view path) {
  TargetFile target;
  int failure = kOneShotError;
  if (!ResolveTarget(services, program, path, &target, &failure)) return failure;
  const std::vector<DatedCopy> copies = FindCopies(target.longPath);
  if (copies.empty()) {
    Say(services, "文件“" + target.display + "”没有备份。");
    return kOneShotDone;
  }
  bool exists = false;
  std::string current;
  plat::FileIdentity identity;
  const bool readable = ReadCurrent(target.longPath, &exists, &current, &identity);
  const std::string currentMd5 = readable && exists ? Md5Hex(current) : std::string();
  Say(services, "文件“" + target.display + "”共有 " + std::to_string(copies.size()) +
                    " 份备份（最新的在前）：");
  for (const DatedCopy& copy : copies) {
    std::string bytes;
    plat::FileIdentity copyIdentity;
    if (!plat::ReadRegularFile(copy.path, kMaxCopyBytes, &bytes, &copyIdentity)) {
      Say(services, copy.date + "  无法读取");
      continue;
    }
    const std::string md5 = Md5Hex(bytes);
    std::string compared = "当前文件不存在";
    if (exists) compared = !readable ? "当前文件无法读取" : md5 == currentMd5 && bytes == current ? "与当前内容相同" : "与当前内容不同";
    Say(services, copy.date + "  " + std::to_string(bytes.size()) + " 字节  MD5 " + md5 + "  " + compared);
  }
  return kOneShotDone;
}
