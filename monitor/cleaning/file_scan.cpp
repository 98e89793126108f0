#include "monitor/cleaning/file_scan.h"

#include <cstring>
#include <optional>
#include <string>

#include "common/event_log.h"
#include "common/exe_directory.h"
#include "common/gbk_text.h"
#include "common/log_text.h"
#include "common/long_path.h"
#include "monitor/cleaning/backup_copy.h"
#include "monitor/cleaning/content_check.h"
#include "monitor/cleaning/metadata_note.h"
#include "monitor/cleaning/pending_cleaning.h"
#include "monitor/cleaning/replacement_log.h"
#include "monitor/cleaning/restored_files.h"
#include "monitor/services/console_print.h"
#include "monitor/services/journal_records.h"
#include "platform/code_page.h"
#include "platform/file_rewrite.h"

namespace {

// A file that cannot be backed up is left as it was and tried again later; the console, the
// replacement log and the system log say so.
void ReportBackupFailure(MonitorServices& services, CleaningContext& context,
                         std::u16string_view longPath, const std::string& display,
                         const std::u16string& target, const std::string& scanLine,
                         plat::BackupError error, int32_t total, uint32_t scanMs) {
  const char* reason = BackupErrorText(error);
  services.console.Write(
      scanLine +
      Printf(" ×，备份失败（%s），文件未修改，稍后自动重试，用时 %u ms", reason, scanMs));
  AppendReplacementLogLine(services.clock, context.replacementLog, false, total, display);
  std::string backup = plat::WideToGbk(target);
  RemoveAll(&backup, "\\\\?\\");
  const std::string text = "文件“" + display + "”备份失败（" + reason +
                           "），文件未修改，稍后自动重试。备份位置：" + EscapeControls(backup);
  journal::FileFacts facts{longPath, {}, total};
  facts.eventId = kEventBackupFailed;
  journal::RecordFileEvent(services, context.executableDirectory, "failed", journal::kError, text,
                           facts);
}

// What follows each cleaning or finding: the administrator's command, and the alert for a file
// that keeps coming back.
void FollowCleaning(MonitorServices& services, CleaningContext& context,
                    std::u16string_view longPath, const std::string& display,
                    std::string_view event, int32_t total) {
  if (context.commands != nullptr) context.commands->Notify(event, total, longPath);
  if (context.reinfections == nullptr) return;
  const int times = context.reinfections->Record(longPath, services.clock.Now());
  if (times == 0) return;
  const std::string text =
      Printf("警告：文件 %s 一小时内第 %d 次被清除，请检查其来源！", display.c_str(), times);
  ConsolePrint(services.console, "\r\n%s", text.c_str());
  journal::FileFacts facts{longPath, {}, total};
  facts.eventId = kEventReinfected;
  journal::RecordFileEvent(services, context.executableDirectory, "reinfected", journal::kWarning,
                           text, facts);
}

// The start of a file's console line, numbered as it is printed. The line is written in one
// piece with its ending, so no other thread's line (a failing clean command's, the statistics)
// can land inside it.
std::string ScanLine(CleaningContext& context, const std::string& display) {
  unsigned long long searched;
  {
    std::lock_guard<std::mutex> hold(context.statistics.lock);
    searched = ++context.statistics.searched;
  }
  return Printf("\r\n扫描文件 %llu - %s ...", searched, display.c_str());
}

// One outcome more of the run's counters.
void Count(CleaningContext& context, uint64_t Statistics::*counter) {
  std::lock_guard<std::mutex> hold(context.statistics.lock);
  ++(context.statistics.*counter);
}

// What the file is right after our own write (or our read, when nothing was removed): only a
// file still exactly like this is taken for our own doing.
void RememberAsLeft(CleaningContext& context, std::u16string_view longPath) {
  uint64_t newSize = 0;
  plat::FileIdentity after;
  if (QueryFileEntry(longPath, &newSize, &after) == 1) {
    context.handled.RememberHandledFile(longPath, after, kHandledText);
  }
}

// The backup folder's levels; a path beyond the original's limits is refused.
plat::BackupError MakeBackupDirectories(std::u16string_view target) {
  if (target.empty()) return plat::BackupError::kOther;
  try {
    return MakeLongDirectoryPath(target);
  } catch (...) {
    return plat::BackupError::kOther;
  }
}

}  // namespace

int QueryFileEntry(std::u16string_view longPath, uint64_t* size, plat::FileIdentity* identity) {
  // A drive root ("\\?\C:\") is no file: at least one character of name follows it.
  if (longPath.size() < 8 || longPath.size() > kMaxLongPath || !IsLongDrivePath(longPath)) return 0;
  plat::FileIdentity found;
  switch (plat::QueryEntry(longPath, &found)) {
    case plat::EntryKind::kFile:
      *size = found.size;
      if (identity != nullptr) *identity = found;
      return 1;
    case plat::EntryKind::kDirectory:
      *size = 0;
      return 2;
    default:
      return 0;
  }
}

int ScanAndCleanFile(MonitorServices& services, CleaningContext& context,
                     std::u16string_view longPath, CleaningOutcome* outcome) {
  FileToClean one[1];
  one[0].longPath = longPath;
  ScanAndCleanFiles(services, context, one);
  if (outcome != nullptr) *outcome = one[0].outcome;
  return one[0].handled;
}

void ReadAndClean(MonitorServices& services, CleaningContext& context, FileToClean& file,
                  PendingCleaning* pending) {
  using Result = CleaningOutcome::Result;
  const std::u16string_view longPath = file.longPath;
  CleaningOutcome& out = file.outcome;
  out = CleaningOutcome();
  file.handled = 0;
  pending->file = &file;
  pending->examined = Examined::kLeft;
  std::string display = plat::WideToGbk(longPath);
  RemoveAll(&display, "\\\\?\\");
  pending->display = EscapeControls(display);

  // A file whose backup failed before: that failure has been reported, so the same failure again
  // is not (a long outage would repeat it every minute for every such file).
  const std::optional<int> earlierFailure = context.retries.Take(longPath);

  // A drive root ("\\?\C:\") is no file: at least one character of name follows it.
  if (longPath.size() < 8 || longPath.size() > kMaxLongPath || !IsLongDrivePath(longPath)) return;
  // The file's identity is taken of the descriptor it is then read through: one open where a
  // status query and an open were two, and what is checked is what is read.
  bool tooLarge = false;
  bool restored = false;
  const auto proceed = [&](const plat::FileIdentity& current) {
    if (!WithinSizeRules(current.size, context.maxFileSize)) {
      tooLarge = true;
      return false;
    }
    if (context.handled.IsRecentlyHandled(longPath, current)) return false;
    restored = context.restored != nullptr && context.restored->IsAsRestored(current);
    return !restored;
  };
  std::string content;
  plat::FileIdentity identity;
  switch (plat::ReadRegularFileIf(longPath, UINT64_MAX, proceed, &content, &identity)) {
    case plat::ReadOutcome::kRead:
      break;
    case plat::ReadOutcome::kNoFile:
      return;
    case plat::ReadOutcome::kDeclined:
      if (tooLarge) return;
      out.result = Result::kSkipped;
      file.handled = 1;
      if (restored) pending->examined = Examined::kRestored;
      return;
    case plat::ReadOutcome::kFailed:
      if (earlierFailure) context.retries.Remember(longPath, *earlierFailure);
      return;
  }
  out.bytesRead = content.size();
  out.result = Result::kSkipped;
  file.handled = 1;
  if (IsDatabase(content)) {
    pending->examined = Examined::kDatabase;
    return;
  }
  if (!IsCleanableText(content)) return;

  const uint32_t t0 = services.clock.TickCount();
  const int32_t total = context.patterns.Clean(&content);
  pending->scanMs = services.clock.TickCount() - t0;
  out.found = total;
  pending->identity = identity;
  pending->total = total;
  if (total == 0) {
    out.result = Result::kClean;
    pending->examined = Examined::kClean;
  } else if (context.reportOnly) {
    // Exactly what a cleaning would have found, and not a byte touched.
    out.result = Result::kReported;
    pending->examined = Examined::kReported;
  } else {
    pending->earlierFailure = earlierFailure;
    pending->content = std::move(content);
    pending->examined = Examined::kToClean;
  }
}

bool ReportExamined(MonitorServices& services, CleaningContext& context,
                    PendingCleaning& pending) {
  if (pending.file == nullptr) return false;
  const std::u16string_view longPath = pending.file->longPath;
  const std::string& display = pending.display;
  const int32_t total = pending.total;
  // The scan line is printed with the file's result, so the lines of files cleaned side by side
  // never interleave; that of a retry only when there is something new to say.
  switch (pending.examined) {
    case Examined::kLeft:
      return false;
    case Examined::kToClean:
      return true;
    case Examined::kRestored:
      ReportRestoredFileLeftAlone(services, display);
      return false;
    case Examined::kDatabase:
      context.handled.RememberHandledFile(longPath, 0, kHandledDatabase);
      return false;
    case Examined::kClean:
      services.console.Write(ScanLine(context, display) + Printf(" √，用时 %u ms", pending.scanMs));
      break;
    case Examined::kReported:
      Count(context, &Statistics::found);
      services.console.Write(ScanLine(context, display) + Printf(" ！，发现 %d 处（仅报告）", total));
      AppendReplacementLogLine(services.clock, context.replacementLog, ReplacementResult::kReported,
                               total, display);
      journal::RecordFileEvent(services, context.executableDirectory, "found", journal::kWarning,
                               "文件“" + display + "”发现 " + std::to_string(total) +
                                   " 处需清除的内容（仅报告，文件未修改）",
                               {longPath, {}, total, static_cast<int64_t>(pending.identity.size)});
      FollowCleaning(services, context, longPath, display, "found", total);
      break;
  }
  RememberAsLeft(context, longPath);
  FlushReplacementLogIfDue(services.clock, context.executableDirectory, context.replacementLog);
  return false;
}

void StageCleaning(MonitorServices& services, PendingCleaning& pending, plat::WriteGroup& group) {
  const std::u16string_view longPath = pending.file->longPath;
  // No rewrite without a whole backup: a file whose copy cannot be made stays as it is.
  pending.target = BackupCopyPath(services.clock, longPath);
  if (!pending.backupWantedKnown) pending.backupWanted = BackupWanted(longPath);
  if (pending.backupWanted) {
    pending.backup = MakeBackupDirectories(pending.target);
    if (pending.backup == plat::BackupError::kNone) {
      pending.backup = group.StageCopy(longPath, pending.identity, pending.target, &pending.copyId);
      pending.copyStaged = pending.backup == plat::BackupError::kNone;
    }
  }
  if (pending.backup != plat::BackupError::kNone && pending.backup != plat::BackupError::kExists) {
    return;
  }
  if (pending.content.empty()) pending.content = "\r\n";  // a file is never written empty
  pending.newSize = pending.content.size();
  pending.rewrite = group.StageRewrite(longPath, pending.content, pending.identity, &pending.rewriteId);
  pending.rewriteStaged = pending.rewrite == plat::RewriteResult::kDone;
  pending.content = std::string();  // the staged copy holds it now
}

void FinishCleaning(MonitorServices& services, CleaningContext& context, PendingCleaning& pending,
                    plat::WriteGroup& group) {
  using Result = CleaningOutcome::Result;
  const std::u16string_view longPath = pending.file->longPath;
  CleaningOutcome& out = pending.file->outcome;
  const std::string& display = pending.display;
  const int32_t total = pending.total;
  const uint32_t scanMs = pending.scanMs;
  const plat::BackupError backup =
      pending.copyStaged ? group.CopyResult(pending.copyId) : pending.backup;
  const bool backedUp = backup == plat::BackupError::kNone || backup == plat::BackupError::kExists;
  // Only a file whose backup is on disk is replaced.
  if (!backedUp && pending.rewriteStaged) group.Abandon(pending.rewriteId);
  if (!backedUp && backup != plat::BackupError::kChanged) {
    const bool reported =
        pending.earlierFailure && *pending.earlierFailure == static_cast<int>(backup);
    context.retries.Remember(longPath, static_cast<int>(backup));
    out.result = Result::kFailed;
    if (reported) return;
  }
  const std::string scanLine = ScanLine(context, display);
  {
    std::lock_guard<std::mutex> hold(context.statistics.lock);
    ++context.statistics.replaced;
  }
  const std::string busy =
      Printf(" ○，文件仍在被其他程序使用或改动，稍后重新处理，用时 %u ms", scanMs);
  if (backup == plat::BackupError::kChanged) {
    out.result = Result::kBusy;
    services.console.Write(scanLine + busy);
    context.events.QueueChangeEvent(longPath);
    if (pending.earlierFailure) context.retries.Remember(longPath, *pending.earlierFailure);
    FlushReplacementLogIfDue(services.clock, context.executableDirectory, context.replacementLog);
    return;
  }
  if (!backedUp) {
    Count(context, &Statistics::failed);
    ReportBackupFailure(services, context, longPath, display, pending.target, scanLine, backup,
                        total, scanMs);
    FlushReplacementLogIfDue(services.clock, context.executableDirectory, context.replacementLog);
    return;
  }
  plat::MetadataNotKept notKept;
  std::optional<plat::FileIdentity> left;
  const plat::RewriteResult rewritten =
      pending.rewriteStaged ? group.Commit(pending.rewriteId, &notKept, &left) : pending.rewrite;
  switch (rewritten) {
    case plat::RewriteResult::kDone: {
      out.result = Result::kCleaned;
      Count(context, &Statistics::cleaned);
      services.console.Write(scanLine + Printf(" √，替换 %d 处，用时 %u ms%s", total, scanMs,
                                               MetadataNotKeptNote(notKept).c_str()));
      AppendReplacementLogLine(services.clock, context.replacementLog, true, total, display);
      const bool copied = backup == plat::BackupError::kNone && pending.backupWanted;
      journal::RecordFileEvent(
          services, context.executableDirectory, "cleaned", journal::kNotice,
          "文件“" + display + "”已清除 " + std::to_string(total) + " 处内容",
          {longPath, copied ? std::u16string_view(pending.target) : std::u16string_view(), total,
           static_cast<int64_t>(pending.identity.size), static_cast<int64_t>(pending.newSize)});
      FollowCleaning(services, context, longPath, display, "cleaned", total);
      break;
    }
    case plat::RewriteResult::kChanged:
    case plat::RewriteResult::kBusy:
      // Still being written or open elsewhere: cleaned once it is quiet and closed.
      out.result = Result::kBusy;
      services.console.Write(scanLine + busy);
      journal::RecordFileEvent(services, context.executableDirectory, "busy", journal::kNotice,
                               "文件“" + display + "”仍在被其他程序使用或改动，稍后重新处理",
                               {longPath, {}, total});
      context.events.QueueChangeEvent(longPath);
      FlushReplacementLogIfDue(services.clock, context.executableDirectory, context.replacementLog);
      return;
    case plat::RewriteResult::kFailed:
      out.result = Result::kFailed;
      Count(context, &Statistics::failed);
      services.console.Write(scanLine +
                             Printf(" ×，替换 %d 处，但写入文件失败，用时 %u ms", total, scanMs));
      AppendReplacementLogLine(services.clock, context.replacementLog, false, total, display);
      journal::RecordFileEvent(services, context.executableDirectory, "failed", journal::kError,
                               "文件“" + display + "”写入失败，未能清除 " +
                                   std::to_string(total) + " 处内容",
                               {longPath, {}, total});
      FlushReplacementLogIfDue(services.clock, context.executableDirectory, context.replacementLog);
      return;
  }
  if (left) {
    context.handled.RememberHandledFile(longPath, *left, kHandledText);
  } else {
    RememberAsLeft(context, longPath);
  }
  FlushReplacementLogIfDue(services.clock, context.executableDirectory, context.replacementLog);
}
