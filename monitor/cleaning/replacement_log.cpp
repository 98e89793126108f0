/*
 * Collects replacement lines in memory and writes them in batches to a log file named by the hour.
 * Appending takes only log.lock; a flush holds log.writing from start to end, takes the buffer out
 * under log.lock, writes with that lock released, and puts the batch back when the write fails.
 * Messages about failure, recovery and dropped lines are queued in log.reports during this and
 * shown afterwards, outside both locks. A flush takes log.writing before log.lock; keep that
 * order.
 */
#include "monitor/cleaning/replacement_log.h"

#include <cstdio>
#include <ctime>
#include <string>

#include "common/directory_path.h"
#include "common/event_log.h"
#include "common/exe_directory.h"
#include "common/file_access.h"
#include "common/gbk_text.h"
#include "common/log_text.h"
#include "common/shared_open.h"
#include "monitor/services/console_print.h"
#include "monitor/services/run_log.h"
#include "platform/code_page.h"
#include "platform/file_system.h"

namespace {

// The original's limit for one write of text; the hold limit keeps every buffer below it.
constexpr size_t kMaxWrite = 104857599;
static_assert(kReplacementLogHoldLimit < kMaxWrite);

constexpr unsigned kHoldLimitMb = kReplacementLogHoldLimit / 1048576;

// The file of the current hour, its directory made again when someone removed it.
std::string HourFile(plat::Clock& clock, std::string_view executableDirectory) {
  // The hour is that of the flush, not of the lines: one added at 10:59 and flushed at 11:00 lands
  // in the file of hour 11. When the local time is unavailable the name is just RepLog_.txt.
  char hour[32] = "";
  std::tm local{};
  if (clock.LocalTime(clock.Now(), &local)) std::strftime(hour, sizeof hour, "%Y-%m-%d_%H", &local);
  return CollapsedPath(std::string(executableDirectory) + "\\Log\\RepLog_" + hour + ".txt");
}

bool WriteToHourFile(plat::Clock& clock, const std::string& file, std::string_view data) {
  // In GBK the second byte of a character can equal a backslash, so a plain byte search could cut
  // the path inside a character.
  const std::string directory = file.substr(0, GbkFindLast(file, '\\'));
  if (!PathExists(directory)) MakeDirectoryPath(directory);
  return AppendToFile(clock, file, data) == 1;
}

void Report(MonitorServices& services, std::string_view executableDirectory,
            const std::string& text) {
  // Passed as an argument, so a percent sign in a path is not read as a format.
  ConsolePrint(services.console, "\r\n%s", text.c_str());
  WriteRunLogLine(services.clock, executableDirectory, text);
  ReportToEventLog(services.systemLog, kMonitorProgramName, text, kEventReplacementLogUnwritten);
}

void ReportPending(MonitorServices& services, std::string_view executableDirectory,
                   ReplacementLogState& log) {
  std::vector<std::string> reports;
  {
    std::lock_guard<std::mutex> hold(log.lock);
    // Taken out under the lock and shown after it, so slow output does not hold up threads that
    // append.
    reports.swap(log.reports);
  }
  for (const std::string& text : reports) Report(services, executableDirectory, text);
}

}  // namespace

void ResetReplacementLog(ReplacementLogState& log) {
  std::lock_guard<std::mutex> hold(log.lock);
  log.lineNumber = 0;
  log.lastFlushTick = 0;
  log.buffer.clear();
  log.buffer.reserve(kReplacementLogReserve);
  log.bufferedLines = 0;
  log.failing = false;
  log.heldLines = 0;
  log.writingBytes = 0;
  log.dropping = false;
  log.droppedLines = 0;
  log.reports.clear();
}

void AppendReplacementLogLine(plat::Clock& clock, ReplacementLogState& log,
                              ReplacementResult result, int32_t replacements,
                              std::string_view displayPath) {
  const char* word = result == ReplacementResult::kSucceeded ? "成功"
                     : result == ReplacementResult::kFailed  ? "失败"
                                                             : "仅报告";
  char stamp[64] = "";
  std::tm local{};
  if (clock.LocalTime(clock.Now(), &local)) {
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  }
  const std::string path = EscapeControls(displayPath);
  std::lock_guard<std::mutex> hold(log.lock);
  // Counted before the limit check, so a dropped line leaves a gap in the numbers.
  ++log.lineNumber;
  char head[128];
  const int headLength = std::snprintf(head, sizeof head, "%u\t%s\t%s\t%d\t", log.lineNumber,
                                       stamp, word, replacements);
  const size_t length = static_cast<size_t>(headLength) + path.size() + 2;
  // A batch being written still counts, since a failed write brings it back: with 5 MB out and 2
  // MB buffered, 7 MB are held.
  if (log.buffer.size() + log.writingBytes + length > kReplacementLogHoldLimit) {
    ++log.droppedLines;
    // One message for a run of drops; the flag is cleared by the next successful write or a reset.
    if (!log.dropping) {
      log.dropping = true;
      log.reports.push_back(Printf(
          "替换记录的暂存已满（%u MB），替换日志恢复写入之前的替换记录将被丢弃（其序号在日志中缺失）！",
          kHoldLimitMb));
    }
    return;
  }
  log.buffer += head;
  log.buffer += path;
  log.buffer += "\r\n";
  ++log.bufferedLines;
}

void FlushReplacementLogIfDue(plat::Clock& clock, std::string_view executableDirectory,
                              ReplacementLogState& log, bool always) {
  std::lock_guard<std::mutex> oneWriter(log.writing);
  const uint32_t tick = clock.TickCount();
  std::string taken;
  size_t takenLines = 0, heldBefore = 0;
  {
    std::lock_guard<std::mutex> hold(log.lock);
    // When the 32-bit tick has wrapped round, the age starts again from now.
    if (tick < log.lastFlushTick) log.lastFlushTick = tick;
    // While writes fail, retrying after every cleaning would only load a full disk: by age then.
    const bool due = (tick - log.lastFlushTick > kFlushAgeMs && !log.buffer.empty()) ||
                     (log.buffer.size() > kFlushLevel && !log.failing) ||
                     (always && !log.buffer.empty());
    if (!due) return;
    taken.swap(log.buffer);
    log.buffer.reserve(kReplacementLogReserve);
    takenLines = log.bufferedLines;
    // Lines already held by a failed write, for the recovery message. If 10 were put back and 4
    // appended since, takenLines is 14 and heldBefore 10.
    heldBefore = log.heldLines;
    log.bufferedLines = log.heldLines = 0;
    log.writingBytes = taken.size();
    // Stays set when the write fails, so the next try by age waits another kFlushAgeMs.
    log.lastFlushTick = tick;
  }
  const std::string file = HourFile(clock, executableDirectory);
  const bool written = WriteToHourFile(clock, file, taken);
  const std::string shown = EscapeControls(file);

  std::lock_guard<std::mutex> hold(log.lock);
  log.writingBytes = 0;
  if (written) {
    // Lines can also be dropped while a slow write is under way, without any failure, and must be
    // told as well.
    if (log.failing || log.droppedLines != 0) {
      std::string text = Printf("替换日志“%s”已恢复写入：写入失败时暂存的 %zu 条替换记录已补写",
                                shown.c_str(), heldBefore);
      text += log.droppedLines == 0
                  ? std::string("。")
                  : Printf("，另有 %llu 条替换记录因暂存已满而丢失（其序号在日志中缺失）。",
                           static_cast<unsigned long long>(log.droppedLines));
      log.reports.push_back(text);
    }
    log.failing = log.dropping = false;
    log.droppedLines = 0;
    return;
  }
  // Back in front of what was appended meanwhile, so the file gets every line in order.
  taken += log.buffer;
  log.buffer.swap(taken);
  log.bufferedLines += takenLines;
  log.heldLines = takenLines;
  // Only the first failure of a run is reported; later ones just keep the lines.
  if (!log.failing) {
    log.failing = true;
    log.reports.push_back(Printf(
        "替换日志“%s”写入失败，请确认磁盘空间和文件的写入权限！替换记录暂存在内存中（最多 %u "
        "MB），恢复写入后补写。",
        shown.c_str(), kHoldLimitMb));
  }
}

void FlushAndReportReplacementLog(MonitorServices& services,
                                  std::string_view executableDirectory, ReplacementLogState& log,
                                  bool always) {
  FlushReplacementLogIfDue(services.clock, executableDirectory, log, always);
  ReportPending(services, executableDirectory, log);
}

void FlushReplacementLogAtStop(MonitorServices& services, std::string_view executableDirectory,
                               ReplacementLogState& log) {
  FlushAndReportReplacementLog(services, executableDirectory, log, /*always=*/true);
  // What the last flush could not write is still counted here. Its loss goes straight to Report,
  // because the queued messages have already been shown.
  size_t unwritten = 0;
  uint64_t dropped = 0;
  {
    std::lock_guard<std::mutex> hold(log.lock);
    unwritten = log.bufferedLines;
    dropped = log.droppedLines;
  }
  if (unwritten == 0 && dropped == 0) return;
  std::string text =
      Printf("监控程序退出时替换日志仍无法写入，%zu 条替换记录未能保存", unwritten);
  if (dropped != 0) {
    text += Printf("，另有 %llu 条此前因暂存已满而丢弃", static_cast<unsigned long long>(dropped));
  }
  Report(services, executableDirectory, text + "！");
}

// Returns 1 when the data was written, and 0 for an empty name, empty data or any failed step. On
// 0 the flush keeps its whole batch for another try.
int AppendToFile(plat::Clock& clock, std::string_view fileName, std::string_view data) {
  if (fileName.empty() || data.empty()) return 0;
  plat::File file;
  if (OpenSharedFile(clock, plat::GbkToWide(fileName), plat::Access::kWrite, plat::Share::kNone,
                     plat::Disposition::kOpenAlways, &file) != plat::FileError::kNone) {
    return 0;
  }
  uint64_t before = 0;
  if (!file.Size(&before) || !file.SeekToEnd()) return 0;
  if (file.Write(data.data(), data.size())) return 1;
  // A line cut short and then written again whole would be a line no reader can trust.
  file.Truncate(before);
  return 0;
}
