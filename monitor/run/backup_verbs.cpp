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
#include "platform/held_file.h"
#include "platform/whole_file_write.h"

namespace {

// Copies are only ever made of files below the cleaning's 4 GiB bound: neither verb reads a
// file beyond it, nor puts one back.
constexpr uint64_t kMaxCopyBytes = 4294967296ull;
// Files are compared and hashed a piece at a time, in this much memory.
constexpr size_t kPieceBytes = 1 << 20;

struct DatedCopy {
  std::string date;  // YYYY-MM-DD
  // The parsed form of `date`; sorting and matching go by this, while the text is only shown.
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
    // A dated folder need not hold a copy of this file, and anything but a plain file at that path
    // is not counted as one.
    if (plat::QueryEntry(copy.path, nullptr) == plat::EntryKind::kFile) copies.push_back(std::move(copy));
  }
  // RunRestoreVerb takes the front element as the newest, so this order matters beyond the
  // display.
  std::sort(copies.begin(), copies.end(),
            [](const DatedCopy& a, const DatedCopy& b) { return a.day > b.day; });
  return copies;
}

bool TooLarge(const plat::HeldFile& file) { return file.identity().size >= kMaxCopyBytes; }

// `size` bytes from `at`, or false: the file ended early or could not be read.
bool ReadPiece(const plat::HeldFile& file, uint64_t at, char* buffer, size_t size) {
  for (size_t got = 0; got < size;) {
    size_t n = 0;
    if (!file.ReadAt(at + got, buffer + got, size - got, &n) || n == 0) return false;
    got += n;
  }
  return true;
}

// False also when either cannot be read to its end.
bool SameContent(const plat::HeldFile& a, const plat::HeldFile& b) {
  const uint64_t size = a.identity().size;
  if (size != b.identity().size) return false;
  if (a.identity().device == b.identity().device && a.identity().inode == b.identity().inode) {
    return true;
  }
  std::vector<char> x(kPieceBytes), y(kPieceBytes);
  for (uint64_t at = 0; at < size;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kPieceBytes, size - at));
    if (!ReadPiece(a, at, x.data(), n) || !ReadPiece(b, at, y.data(), n) ||
        !std::equal(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(n), y.begin())) {
      return false;
    }
    at += n;
  }
  return true;
}

bool Md5Of(const plat::HeldFile& file, std::string* hex) {
  std::vector<char> piece(kPieceBytes);
  Md5 md5;
  const uint64_t size = file.identity().size;
  for (uint64_t at = 0; at < size;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kPieceBytes, size - at));
    if (!ReadPiece(file, at, piece.data(), n)) return false;
    md5.Update(std::string_view(piece.data(), n));
    at += n;
  }
  *hex = md5.Hex();
  return true;
}

// The current file: false with `exists` unset when there is none; false with it set when it is
// there but cannot be read as a file.
bool OpenCurrent(std::u16string_view longPath, bool* exists, plat::HeldFile* current) {
  *exists = false;
  switch (plat::QueryEntry(longPath, nullptr)) {
    case plat::EntryKind::kMissing:
      return true;
    case plat::EntryKind::kFile:
      *exists = true;
      return current->Open(longPath);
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
                               const plat::HeldFile& current, const plat::HeldFile& restoring,
                               std::u16string* kept, bool* made) {
  *made = false;
  *kept = BackupCopyPath(services.clock, longPath);
  switch (plat::QueryEntry(*kept, nullptr)) {
    case plat::EntryKind::kMissing:
    case plat::EntryKind::kPathMissing: {
      const plat::BackupError error = MakeBackupCopy(longPath, current.identity(), *kept);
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
  plat::HeldFile today;
  if (!today.Open(*kept)) return BackupErrorText(plat::BackupError::kIoError);
  if (SameContent(today, current)) return "";
  if (!SameContent(today, restoring)) {
    return "今天的备份目录中已有此文件的另一份内容，为免覆盖它，请先用 /Restore 恢复今天的备份";
  }
  return plat::ReplaceWithPrivateCopy(*kept, current) == plat::NewFileResult::kDone
             ? ""
             : BackupErrorText(plat::BackupError::kOther);
}

// A restore that was not done leaves today's folder as it found it, so a retry puts back the
// copy asked for: a copy made for it goes (the file still holds that content), and a copy it
// replaced gets back the content it held, which was the one to restore.
void UndoKeptContent(const std::u16string& kept, bool made, const plat::HeldFile& restoring) {
  if (made) {
    plat::RemoveFile(kept);
  } else {
    plat::ReplaceWithPrivateCopy(kept, restoring);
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

  plat::HeldFile restoring;
  if (!restoring.Open(chosen->path)) {
    return FailOneShot(services, program, "读取文件“" + target.display + "”" + chosen->date + " 的备份失败！");
  }
  if (TooLarge(restoring)) {
    return FailOneShot(services, program, "文件“" + target.display + "”" + chosen->date +
                                              " 的备份达到或大于 4 GiB，监控程序不会清除这样的文件，未恢复！");
  }
  bool exists = false;
  plat::HeldFile current;
  if (!OpenCurrent(target.longPath, &exists, &current)) {
    return FailOneShot(services, program, "文件“" + target.display + "”无法读取，或不是普通文件，未恢复！");
  }
  if (exists && TooLarge(current)) {
    return FailOneShot(services, program, "文件“" + target.display +
                                              "”达到或大于 4 GiB，监控程序不会清除这样的文件，未恢复！");
  }
  if (exists && SameContent(current, restoring)) {
    Say(services, "文件“" + target.display + "”的内容与 " + chosen->date + " 的备份相同，无需恢复。");
    return kOneShotDone;
  }

  std::u16string kept;
  bool madeKept = false;
  if (exists) {
    const std::string refused =
        KeepCurrentContent(services, target.longPath, current, restoring, &kept, &madeKept);
    if (!refused.empty()) {
      return FailOneShot(services, program,
                         "文件“" + target.display + "”的当前内容未能备份（" + refused + "），未恢复！");
    }
  }
  // A watching Monitor may look at the file the moment it is back: it finds the record there.
  bool trimmed = false;
  bool recordedComing = false;
  const plat::BeforeNaming recordComing = [&](const plat::ComingIdentity& coming) {
    recordedComing = RememberComingRestoredFile(program.executableDirectory, target.longPath,
                                                coming, &trimmed);
    return true;  // unrecorded, the restore is still what the administrator asked for
  };
  const auto notDone = [&](const std::string& failure) {
    if (recordedComing) ForgetRestoredFile(program.executableDirectory, target.longPath);
    if (exists) UndoKeptContent(kept, madeKept, restoring);
    return FailOneShot(services, program, failure);
  };
  const plat::FileIdentity replaced = current.identity();
  // Our own opener would keep the rewrite from telling that nobody else has the file open.
  current.Close();
  if (exists) {
    switch (plat::RewriteFileFrom(target.longPath, restoring, replaced, &recordComing)) {
      case plat::RewriteResult::kDone:
        break;
      case plat::RewriteResult::kChanged:
      case plat::RewriteResult::kBusy:
        return notDone("文件“" + target.display + "”正被其他程序使用或改动，未恢复，请稍后重试！");
      case plat::RewriteResult::kFailed:
        return notDone("写入文件“" + target.display + "”失败，未恢复！");
    }
  } else if (plat::CreateFileFrom(target.longPath, restoring, &recordComing) !=
             plat::NewFileResult::kDone) {
    return notDone("写入文件“" + target.display + "”失败，未恢复！");
  }

  // The exact record, now that the file's times are known.
  plat::FileIdentity after;
  bool trimmedNow = false;
  const bool remembered =
      plat::QueryEntry(target.longPath, &after) == plat::EntryKind::kFile &&
      RememberRestoredFile(program.executableDirectory, target.longPath, after, &trimmedNow);
  trimmed = trimmed || trimmedNow;
  const uint64_t size = restoring.identity().size;
  const std::string message = "文件“" + target.display + "”已恢复为 " + chosen->date + " 的备份（" +
                              std::to_string(size) + " 字节）";
  journal::RecordFileEvent(services, program.executableDirectory, "restored", journal::kNotice, message,
                           {target.longPath, chosen->path, -1,
                            exists ? static_cast<int64_t>(replaced.size) : -1,
                            static_cast<int64_t>(size)});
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
  plat::HeldFile current;
  std::string currentMd5;
  std::string unlike;  // why the copies are not compared with the current file
  if (!OpenCurrent(target.longPath, &exists, &current)) {
    unlike = "当前文件无法读取";
  } else if (!exists) {
    unlike = "当前文件不存在";
  } else if (TooLarge(current)) {
    unlike = "当前文件达到或大于 4 GiB，未比较";
  } else if (!Md5Of(current, &currentMd5)) {
    unlike = "当前文件无法读取";
  }
  Say(services, "文件“" + target.display + "”共有 " + std::to_string(copies.size()) +
                    " 份备份（最新的在前）：");
  for (const DatedCopy& copy : copies) {
    plat::HeldFile held;
    std::string md5;
    if (!held.Open(copy.path)) {
      Say(services, copy.date + "  无法读取");
      continue;
    }
    const std::string size = std::to_string(held.identity().size) + " 字节";
    if (TooLarge(held)) {
      Say(services, copy.date + "  " + size + "  达到或大于 4 GiB，未读取");
      continue;
    }
    if (!Md5Of(held, &md5)) {
      Say(services, copy.date + "  无法读取");
      continue;
    }
    const std::string compared = !unlike.empty() ? unlike
                                 : md5 == currentMd5 && SameContent(held, current) ? "与当前内容相同"
                                                                                   : "与当前内容不同";
    Say(services, copy.date + "  " + size + "  MD5 " + md5 + "  " + compared);
  }
  return kOneShotDone;
}
