#include "monitor/cleaning/replacement_log.h"

#include <cstdio>
#include <ctime>
#include <string>

#include "common/gbk_text.h"
#include "common/log_text.h"
#include "common/shared_open.h"
#include "platform/code_page.h"
#include "platform/file_system.h"

namespace {

// The original's limit for one write of text: a buffer this large is dropped, never written.
constexpr size_t kMaxWrite = 104857599;

}  // namespace

void ResetReplacementLog(ReplacementLogState& log) {
  std::lock_guard<std::mutex> hold(log.lock);
  log.lineNumber = 0;
  log.lastFlushTick = 0;
  log.buffer.clear();
  log.buffer.reserve(kReplacementLogReserve);
}

void AppendReplacementLogLine(plat::Clock& clock, ReplacementLogState& log, bool succeeded,
                              int32_t replacements, std::string_view displayPath) {
  char stamp[64] = "";
  std::tm local{};
  if (clock.LocalTime(clock.Now(), &local)) {
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  }
  const std::string path = EscapeControls(displayPath);
  std::lock_guard<std::mutex> hold(log.lock);
  ++log.lineNumber;
  char head[128];
  std::snprintf(head, sizeof head, "%u\t%s\t%s\t%d\t", log.lineNumber, stamp,
                succeeded ? "成功" : "失败", replacements);
  log.buffer += head;
  log.buffer += path;
  log.buffer += "\r\n";
}

void FlushReplacementLogIfDue(plat::Clock& clock, std::string_view executableDirectory,
                              ReplacementLogState& log, bool always) {
  const uint32_t tick = clock.TickCount();
  std::string taken;
  {
    std::lock_guard<std::mutex> hold(log.lock);
    if (tick < log.lastFlushTick) log.lastFlushTick = tick;
    const bool due = (tick - log.lastFlushTick > kFlushAgeMs && !log.buffer.empty()) ||
                     log.buffer.size() > kFlushLevel || (always && !log.buffer.empty());
    if (!due) return;
    taken.swap(log.buffer);
    log.buffer.reserve(kReplacementLogReserve);
    log.lastFlushTick = tick;
  }
  if (taken.empty() || taken.size() > kMaxWrite) return;
  char hour[32] = "";
  std::tm local{};
  if (clock.LocalTime(clock.Now(), &local)) std::strftime(hour, sizeof hour, "%Y-%m-%d_%H", &local);
  AppendToFile(clock, CollapsedPath(std::string(executableDirectory) + "\\Log\\RepLog_" + hour + ".txt"),
               taken);
}

int AppendToFile(plat::Clock& clock, std::string_view fileName, std::string_view data) {
  if (fileName.empty() || data.empty()) return 0;
  plat::File file;
  if (OpenSharedFile(clock, plat::GbkToWide(fileName), plat::Access::kWrite, plat::Share::kNone,
                     plat::Disposition::kOpenAlways, &file) != plat::FileError::kNone) {
    return 0;
  }
  return file.SeekToEnd() && file.Write(data.data(), data.size()) ? 1 : 0;
}
