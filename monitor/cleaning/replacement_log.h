#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/clock.h"

// The buffer is sized for a busy hour of cleanings so that appending under the lock never has
// to grow it.
inline constexpr size_t kReplacementLogReserve = 1048576;
// Lines wait in memory at most this long before they reach the file...
inline constexpr uint32_t kFlushAgeMs = 30000;
// ...or until the buffer holds this many characters, a quarter of its reserve and some.
inline constexpr size_t kFlushLevel = 266240;

// Replacement-log buffer and its bookkeeping, under one lock. Shared by the cleaning worker,
// which appends, and the supervision loop, which flushes.
struct ReplacementLogState {
  std::mutex lock;
  uint32_t lineNumber = 0;
  uint32_t lastFlushTick = 0;
  std::string buffer;
};

// Empties the buffer and restarts the numbering, as at every start of the Monitor.
void ResetReplacementLog(ReplacementLogState& log);
// Formats "number \t time \t outcome \t replacements \t path" and appends it to the buffer.
void AppendReplacementLogLine(plat::Clock& clock, ReplacementLogState& log, bool succeeded,
                              int32_t replacements, std::string_view displayPath);
// Writes the buffer to the file of the current hour when it is due: older than 30 s and not
// empty, or above 266,240 characters. With `always`, whatever it holds is written (the orderly
// stop, so no line of a cleaned file is lost).
void FlushReplacementLogIfDue(plat::Clock& clock, std::string_view executableDirectory,
                              ReplacementLogState& log, bool always = false);
// Appends the bytes to the file, creating it; waits out another writer (31 x 100 ms). 1 or 0.
int AppendToFile(plat::Clock& clock, std::string_view fileName, std::string_view data);
