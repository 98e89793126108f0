#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "monitor/services/monitor_services.h"
#include "platform/clock.h"

// The buffer is sized for a busy hour of cleanings so that appending under the lock never has
// to grow it.
inline constexpr size_t kReplacementLogReserve = 1048576;
// Lines wait in memory at most this long before they reach the file...
inline constexpr uint32_t kFlushAgeMs = 30000;
// ...or until the buffer holds this many characters, a quarter of its reserve and some.
inline constexpr size_t kFlushLevel = 266240;
// Lines that could not be written (a full disk) wait for the next flush up to this many bytes,
// some 100,000 lines: a day of heavy cleaning. Beyond it newer lines are dropped and counted,
// so the oldest lines, which tell when an attack began, are the ones kept.
inline constexpr size_t kReplacementLogHoldLimit = 16u * 1048576u;
// System-log id of the reports on the replacement log; not among the original's ids.
inline constexpr uint32_t kEventReplacementLogUnwritten = 60004;

// Replacement-log buffer and its bookkeeping, under one lock. Shared by the cleaning worker,
// which appends, and the supervision loop, which flushes.
struct ReplacementLogState {
  std::mutex lock;
  uint32_t lineNumber = 0;
  uint32_t lastFlushTick = 0;
  std::string buffer;
  size_t bufferedLines = 0;
  // An outage lasts from a failed write to the next one that succeeds.
  bool failing = false;
  size_t heldLines = 0;       // lines at the front of `buffer` whose write already failed
  size_t writingBytes = 0;    // taken out by the write under way, still counted for the bound
  bool dropping = false;      // the bound was reached since the last successful write
  uint64_t droppedLines = 0;  // since the last successful write
  // What the next reporting flush says, oldest first: a failed write may happen on the cleaning
  // worker, which has no business with the run log or the system log.
  std::vector<std::string> reports;
  // One write at a time, so lines put back after a failed write stay ahead of newer ones.
  std::mutex writing;
};

// Empties the buffer and restarts the numbering, as at every start of the Monitor.
void ResetReplacementLog(ReplacementLogState& log);
// The outcome word of a line: 成功, 失败, or 仅报告 for a finding left as it was (ReportOnly=1).
enum class ReplacementResult { kSucceeded, kFailed, kReported };

// Formats "number \t time \t outcome \t replacements \t path" and appends it to the buffer; a
// line beyond the hold limit is dropped and counted (its number stays used, a visible gap).
void AppendReplacementLogLine(plat::Clock& clock, ReplacementLogState& log,
                              ReplacementResult result, int32_t replacements,
                              std::string_view displayPath);
inline void AppendReplacementLogLine(plat::Clock& clock, ReplacementLogState& log, bool succeeded,
                                     int32_t replacements, std::string_view displayPath) {
  AppendReplacementLogLine(clock, log,
                           succeeded ? ReplacementResult::kSucceeded : ReplacementResult::kFailed,
                           replacements, displayPath);
}
// Writes the buffer to the file of the current hour when it is due: older than 30 s and not
// empty, or above 266,240 characters (not while writes fail: then only by age). With `always`,
// whatever it holds is written (the orderly stop). A failed write leaves the file as it was and
// keeps the lines for the next flush; what it has to say waits in `reports`.
void FlushReplacementLogIfDue(plat::Clock& clock, std::string_view executableDirectory,
                              ReplacementLogState& log, bool always = false);
// The same, then says what became of the log since the last report (a failed write once per
// outage, the bound reached, the recovery with the lines written late and lost) on the console,
// in the run log and in the system log.
void FlushAndReportReplacementLog(MonitorServices& services,
                                  std::string_view executableDirectory, ReplacementLogState& log,
                                  bool always = false);
// The last flush of a run: everything is written, and lines that still cannot be are reported
// as lost.
void FlushReplacementLogAtStop(MonitorServices& services, std::string_view executableDirectory,
                               ReplacementLogState& log);
// Appends the bytes to the file, creating it; waits out another writer (31 x 100 ms). A write
// that fails midway is cut back, so the file never ends in a piece of the data. 1 or 0.
int AppendToFile(plat::Clock& clock, std::string_view fileName, std::string_view data);
