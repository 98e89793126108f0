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
                         const std::u16string& target,
                         plat::BackupError error, int32_t total, uint32_t scanMs) {
  const char* reason = BackupErrorText(error);
  ConsolePrint(services.console, " ×，备份失败（%s），文件未修改，稍后自动重试，用时 %u ms", reason,
               scanMs);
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
  using Result = CleaningOutcome::Result;
  CleaningOutcome unused;
  CleaningOutcome& out = outcome != nullptr ? *outcome : unused;
  out = CleaningOutcome();
  std::string display = plat::WideToGbk(longPath);
  RemoveAll(&display, "\\\\?\\");
  display = EscapeControls(display);

  // A file whose backup failed before: that failure has been reported, so the same failure again
  // is not (a long outage would repeat it every minute for every such file).
  const std::optional<int> earlierFailure = context.retries.Take(longPath);

  uint64_t size = 0;
  plat::FileIdentity current;
  if (QueryFileEntry(longPath, &size, &current) != 1) return 0;
  if (!WithinSizeRules(size, context.maxFileSize)) return 0;
  if (context.handled.IsRecentlyHandled(longPath, current) ||
      LeaveRestoredFileAlone(services, context.restored, current, display)) {
    out.result = Result::kSkipped;
    return 1;
  }

  std::string content;
  plat::FileIdentity identity;
  if (!plat::ReadRegularFile(longPath, size + kReadSlack, &content, &identity) || identity.size != size) {
    if (earlierFailure) context.retries.Remember(longPath, *earlierFailure);
    return 0;
  }
  out.bytesRead = content.size();
  out.result = Result::kSkipped;
  if (IsDatabase(content)) {
    context.handled.RememberHandledFile(longPath, 0, kHandledDatabase);
    return 1;
  }
  if (!IsCleanableText(content)) return 1;

  // The scan line of a retry waits until it is known whether there is anything new to say.
  bool announced = false;
  auto announce = [&] {
    if (announced) return;
    announced = true;
    uint32_t searched;
    {
      std::lock_guard<std::mutex> hold(context.statistics.lock);
      searched = ++context.statistics.searched;
    }
    ConsolePrint(services.console, "\r\n扫描文件 %u - %s ...", searched, display.c_str());
  };
  if (!earlierFailure) announce();

  const uint32_t t0 = services.clock.TickCount();
  const int32_t total = context.patterns.Clean(&content);
  const uint32_t scanMs = services.clock.TickCount() - t0;
  out.found = total;

  if (total == 0) {
    out.result = Result::kClean;
    announce();
    ConsolePrint(services.console, " √，用时 %u ms", scanMs);
  } else if (context.reportOnly) {
    // Exactly what a cleaning would have found, and not a byte touched.
    out.result = Result::kReported;
    announce();
    ConsolePrint(services.console, " ！，发现 %d 处（仅报告）", total);
    AppendReplacementLogLine(services.clock, context.replacementLog, ReplacementResult::kReported,
                             total, display);
    journal::RecordFileEvent(services, context.executableDirectory, "found", journal::kWarning,
                             "文件“" + display + "”发现 " + std::to_string(total) +
                                 " 处需清除的内容（仅报告，文件未修改）",
                             {longPath, {}, total, static_cast<int64_t>(identity.size)});
    FollowCleaning(services, context, longPath, display, "found", total);
  } else {
    // No rewrite without a whole backup: a file whose copy cannot be made stays as it is.
    const std::u16string target = BackupCopyPath(services.clock, longPath);
    const plat::BackupError backup = BackupWanted(longPath)
                                         ? MakeBackupCopy(longPath, identity, target)
                                         : plat::BackupError::kNone;
    const bool backedUp = backup == plat::BackupError::kNone || backup == plat::BackupError::kExists;
    if (!backedUp && backup != plat::BackupError::kChanged) {
      const bool reported = earlierFailure && *earlierFailure == static_cast<int>(backup);
      context.retries.Remember(longPath, static_cast<int>(backup));
      out.result = Result::kFailed;
      if (reported) return 1;
    }
    announce();
    {
      std::lock_guard<std::mutex> hold(context.statistics.lock);
      ++context.statistics.replaced;
    }
    if (backup == plat::BackupError::kChanged) {
      out.result = Result::kBusy;
      ConsolePrint(services.console, " ○，文件仍在被其他程序使用或改动，稍后重新处理，用时 %u ms",
                   scanMs);
      context.events.QueueChangeEvent(longPath);
      if (earlierFailure) context.retries.Remember(longPath, *earlierFailure);
      FlushReplacementLogIfDue(services.clock, context.executableDirectory, context.replacementLog);
      return 1;
    }
    if (!backedUp) {
      ReportBackupFailure(services, context, longPath, display, target, backup, total, scanMs);
      FlushReplacementLogIfDue(services.clock, context.executableDirectory, context.replacementLog);
      return 1;
    }
    if (content.empty()) content = "\r\n";  // a file is never written empty
    plat::MetadataNotKept notKept;
    switch (plat::RewriteFileAtomically(longPath, content, identity, &notKept)) {
      case plat::RewriteResult::kDone: {
        out.result = Result::kCleaned;
        ConsolePrint(services.console, " √，替换 %d 处，用时 %u ms%s", total, scanMs,
                     MetadataNotKeptNote(notKept).c_str());
        AppendReplacementLogLine(services.clock, context.replacementLog, true, total, display);
        const bool copied = backup == plat::BackupError::kNone && BackupWanted(longPath);
        journal::RecordFileEvent(
            services, context.executableDirectory, "cleaned", journal::kNotice,
            "文件“" + display + "”已清除 " + std::to_string(total) + " 处内容",
            {longPath, copied ? std::u16string_view(target) : std::u16string_view(), total,
             static_cast<int64_t>(identity.size), static_cast<int64_t>(content.size())});
        FollowCleaning(services, context, longPath, display, "cleaned", total);
        break;
      }
      case plat::RewriteResult::kChanged:
      case plat::RewriteResult::kBusy:
        // Still being written or open elsewhere: cleaned once it is quiet and closed.
        out.result = Result::kBusy;
        ConsolePrint(services.console, " ○，文件仍在被其他程序使用或改动，稍后重新处理，用时 %u ms",
                     scanMs);
        journal::RecordFileEvent(services, context.executableDirectory, "busy", journal::kNotice,
                                 "文件“" + display + "”仍在被其他程序使用或改动，稍后重新处理",
                                 {longPath, {}, total});
        context.events.QueueChangeEvent(longPath);
        FlushReplacementLogIfDue(services.clock, context.executableDirectory, context.replacementLog);
        return 1;
      case plat::RewriteResult::kFailed:
        out.result = Result::kFailed;
        ConsolePrint(services.console, " ×，替换 %d 处，但写入文件失败，用时 %u ms", total, scanMs);
        AppendReplacementLogLine(services.clock, context.replacementLog, false, total, display);
        journal::RecordFileEvent(services, context.executableDirectory, "failed", journal::kError,
                                 "文件“" + display + "”写入失败，未能清除 " +
                                     std::to_string(total) + " 处内容",
                                 {longPath, {}, total});
        FlushReplacementLogIfDue(services.clock, context.executableDirectory, context.replacementLog);
        return 1;
    }
  }
  // What the file is right after our own write (or our read, when nothing was removed): only a
  // file still exactly like this is taken for our own doing.
  uint64_t newSize = 0;
  plat::FileIdentity after;
  if (QueryFileEntry(longPath, &newSize, &after) == 1) {
    context.handled.RememberHandledFile(longPath, after, kHandledText);
  }
  FlushReplacementLogIfDue(services.clock, context.executableDirectory, context.replacementLog);
  return 1;
}
