#include "monitor/run/catch_up.h"

#include <charconv>
#include <string>

#include "common/directory_path.h"
#include "common/gbk_text.h"
#include "common/log_text.h"
#include "common/long_path.h"
#include "monitor/services/console_print.h"
#include "monitor/services/run_log.h"
#include "platform/code_page.h"
#include "platform/file_rewrite.h"
#include "platform/file_system.h"

namespace {

// Far more than one number and its line end: a larger file is no state file of ours.
constexpr uint64_t kMostStateBytes = 64;

std::u16string LongPathOf(const std::string& gbkDrivePath) {
  return std::u16string(kLongPathPrefix) + plat::GbkToWide(gbkDrivePath);
}

void Report(MonitorServices& services, const MonitorProgram& program, const std::string& text) {
  ConsolePrint(services.console, "\r\n%s", text.c_str());
  WriteRunLogLine(services.clock, program.executableDirectory, text);
}

std::string Shown(const std::string& gbkPath) { return EscapeControls(gbkPath); }

// Nothing queued, waiting or in hand. The worker's round count is read before and after the
// tables: equal and even, no round ran meanwhile, so no file moved between the worker's hands
// and the tables while they were looked at.
bool NothingLeftToDo(MonitorProgram& program) {
  const uint64_t before = program.workerFlag.rounds;
  if (before % 2 != 0) return false;
  const bool empty = program.retries.Count() == 0 && program.events.PendingCount() == 0 &&
                     program.recovery.Idle();
  return empty && program.workerFlag.rounds == before;
}

void Keep(MonitorServices& services, MonitorProgram& program, int64_t now, uint64_t scanned) {
  MonitorProgram::CompleteMoment& moment = program.completeMoment;
  const std::string path = LastCompletePath(program.executableDirectory);
  MakeDirectoryPath(CollapsedPath(program.executableDirectory + "\\Config"));
  const std::string line = std::to_string(now) + "\r\n";
  // The protocol flushes the new file before it takes the name, so a kill or a power cut
  // leaves the old moment or the new one; an old one only widens the next catch-up. Only the
  // very first write leaves an empty file under the name for a moment: a kill then makes the
  // next start look at every file.
  const plat::FileError written = plat::UpdateFileAtomically(
      LongPathOf(path),
      [&](std::string* bytes) {
        *bytes = line;
        return true;
      },
      plat::LockWait::kFail);
  if (written != plat::FileError::kNone) {
    if (!moment.failureReported) {
      moment.failureReported = true;
      Report(services, program,
             "无法写入状态文件“" + Shown(path) +
                 "”，下次启动时可能补查不到停止期间的改动，稍后重试！");
    }
    return;
  }
  moment.kept = true;
  moment.scannedAtKeep = scanned;
  moment.failureReported = false;
}

}  // namespace

std::string LastCompletePath(std::string_view executableDirectory) {
  return CollapsedPath(std::string(executableDirectory) + std::string(kLastCompleteFile));
}

bool ParseLastComplete(std::string_view text, int64_t now, int64_t* seconds) {
  if (text.ends_with("\n")) text.remove_suffix(1);
  if (text.ends_with("\r")) text.remove_suffix(1);
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return false;
  }
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value > now) return false;
  *seconds = value;
  return true;
}

void StartCatchUp(MonitorServices& services, MonitorProgram& program) {
  const std::string path = LastCompletePath(program.executableDirectory);
  const std::u16string longPath = LongPathOf(path);
  plat::FileIdentity identity;
  const plat::EntryKind kind = plat::QueryEntry(longPath, &identity);
  if (kind == plat::EntryKind::kMissing || kind == plat::EntryKind::kPathMissing) return;
  std::string text;
  int64_t since = 0;
  if (plat::ReadRegularFile(longPath, kMostStateBytes, &text, &identity) &&
      ParseLastComplete(text, services.clock.Now(), &since)) {
    since -= OverflowRecovery::kMarginSeconds;
  } else {
    since = 0;
    Report(services, program,
           "状态文件“" + Shown(path) + "”无法读取或内容无效，补查时将检查全部脚本文件！");
  }
  program.recovery.RequestCatchUp(since);
}

void KeepCompleteMomentIfDue(MonitorServices& services, MonitorProgram& program) {
  uint64_t scanned;
  {
    std::lock_guard<std::mutex> hold(program.statistics.lock);
    scanned = program.statistics.scanned;
  }
  // Taken before the tables are looked at: every change before it was taken in by then.
  const int64_t now = services.clock.Now();
  const MonitorProgram::CompleteMoment& moment = program.completeMoment;
  if (moment.kept && moment.scannedAtKeep == scanned) return;
  if (!NothingLeftToDo(program)) return;
  Keep(services, program, now, scanned);
}

void KeepCompleteMomentAtStop(MonitorServices& services, MonitorProgram& program) {
  if (!NothingLeftToDo(program)) return;
  uint64_t scanned;
  {
    std::lock_guard<std::mutex> hold(program.statistics.lock);
    scanned = program.statistics.scanned;
  }
  Keep(services, program, services.clock.Now(), scanned);
}
