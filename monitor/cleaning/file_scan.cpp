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
#include "monitor/cleaning/metadata_note.h"
#include "monitor/cleaning/replacement_log.h"
#include "monitor/cleaning/restored_files.h"
#include "monitor/services/console_print.h"
#include "monitor/services/journal_records.h"
#include "platform/code_page.h"
#include "platform/file_rewrite.h"

namespace {

constexpr uint64_t kFourGiB = 4294967296ull;
// The read is given room beyond the size just queried, so a file that grew in between is seen
// as a short count mismatch rather than read cut at the old size.
constexpr uint64_t kReadSlack = 10;

// The header of Jet (Access) database files, versions 4 (01) and 3 (00).
bool IsDatabase(const std::string& content) {
  static const char kSignature[] = "\x00\x01\x00\x00Standard Jet DB\x00\x01\x00\x00";
  if (content.size() <= kDatabaseCheckSize) return false;
  char other[23];
  std::memcpy(other, kSignature, 23);
  other[20] = '\x00';
  return std::memcmp(content.data(), kSignature, 23) == 0 || std::memcmp(content.data(), other, 23) == 0;
}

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
                     std::u16string_view longPath) {
  std::string display = plat::WideToGbk(longPath);
  RemoveAll(&display, "\\\\?\\");
  display = EscapeControls(display);

  // A file whose backup failed before: that failure has been reported, so the same failure again
  // is not (a long outage would repeat it every minute for every such file).
  const std::optional<int> earlierFailure = context.retries.Take(longPath);

  uint64_t size = 0;
  plat::FileIdentity current;
  if (QueryFileEntry(longPath, &size, &current) != 1) return 0;
  if (size == 0 || size >= kFourGiB || size >= context.maxFileSize) return 0;
  if (context.handled.IsRecentlyHandled(longPath, current)) return 1;
  if (LeaveRestoredFileAlone(services, context.restored, current, display)) return 1;

  std::string content;
  plat::FileIdentity identity;
  if (!plat::ReadRegularFile(longPath, size + kReadSlack, &content, &identity) || identity.size != size) {
    if (earlierFailure) context.retries.Remember(longPath, *earlierFailure);
    return 0;
  }
  if (IsDatabase(content)) {
    context.handled.RememberHandledFile(longPath, 0, kHandledDatabase);
    return 1;
  }
  if (std::memchr(content.data(), '\0', content.size()) != nullptr) return 1;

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

  if (total == 0) {
    announce();
    ConsolePrint(services.console, " √，用时 %u ms", scanMs);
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
      if (reported) return 1;
    }
    announce();
    {
      std::lock_guard<std::mutex> hold(context.statistics.lock);
      ++context.statistics.replaced;
    }
    if (backup == plat::BackupError::kChanged) {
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
        ConsolePrint(services.console, " √，替换 %d 处，用时 %u ms%s", total, scanMs,
                     MetadataNotKeptNote(notKept).c_str());
        AppendReplacementLogLine(services.clock, context.replacementLog, true, total, display);
        const bool copied = backup == plat::BackupError::kNone && BackupWanted(longPath);
        journal::RecordFileEvent(
            services, context.executableDirectory, "cleaned", journal::kNotice,
            "文件“" + display + "”已清除 " + std::to_string(total) + " 处内容",
            {longPath, copied ? std::u16string_view(target) : std::u16string_view(), total,
             static_cast<int64_t>(identity.size), static_cast<int64_t>(content.size())});
        break;
      }
      case plat::RewriteResult::kChanged:
      case plat::RewriteResult::kBusy:
        // Still being written or open elsewhere: cleaned once it is quiet and closed.
        ConsolePrint(services.console, " ○，文件仍在被其他程序使用或改动，稍后重新处理，用时 %u ms",
                     scanMs);
        journal::RecordFileEvent(services, context.executableDirectory, "busy", journal::kNotice,
                                 "文件“" + display + "”仍在被其他程序使用或改动，稍后重新处理",
                                 {longPath, {}, total});
        context.events.QueueChangeEvent(longPath);
        FlushReplacementLogIfDue(services.clock, context.executableDirectory, context.replacementLog);
        return 1;
      case plat::RewriteResult::kFailed:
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
