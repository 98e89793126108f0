/*
 * Moves the buffered replacement log into an hourly file under Log once its age, its size or the
 * caller asks for it. The buffer is swapped out under the lock and written after the lock is
 * released, so a slow disk does not hold up other users of the buffer.
 */
#include "monitor/startup/replacement_log_flush.h"

#include <ctime>
#include <string>

#include "common/gbk_text.h"
#include "monitor/cleaning/replacement_log.h"

void FlushReplacementLogIfDue(plat::Clock& clock, std::string_view executableDirectory,
                              ReplacementLogState& log, bool always) {
  const uint32_t tick = clock.TickCount();
  std::string taken;
  {
    std::lock_guard<std::mutex> hold(log.lock);
    // A tick below the last flush, as after the counter wraps, restarts the age at 0: with tick
    // 500 against 4,294,967,000, age alone next triggers a flush after tick 30,500.
    if (tick < log.lastFlushTick) log.lastFlushTick = tick;
    const bool due = (tick - log.lastFlushTick > kFlushAgeMs && !log.buffer.empty()) ||
                     log.buffer.size() > kFlushLevel || (always && !log.buffer.empty());
    if (!due) return;
    taken.swap(log.buffer);
    log.buffer.reserve(kReplacementLogReserve);
    log.lastFlushTick = tick;
  }
  if (taken.empty() || taken.size() > 104857599) return;
  char hour[32] = "";
  std::tm local{};
  if (clock.LocalTime(clock.Now(), &local)) std::strftime(hour, sizeof hour, "%Y-%m-%d_%H", &local);
  std::string name = std::string(executableDirectory) + "\\Log\\RepLog_" + hour + ".txt";
  CollapseDoubledBackslashes(&name);
  CollapseDoubledBackslashes(&name);
  AppendToFile(clock, name, taken);
}
