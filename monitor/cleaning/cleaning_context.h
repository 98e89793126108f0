#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string_view>

#include "monitor/cleaning/pattern_removal.h"
#include "monitor/cleaning/reinfection_watch.h"
#include "monitor/cleaning/replacement_log.h"
#include "monitor/cleaning/restored_files.h"
#include "monitor/intake/change_tables.h"
#include "monitor/intake/retry_list.h"
#include "monitor/services/clean_commands.h"
#include "monitor/services/statistics.h"
#include "platform/wake_event.h"

// The cleaning worker's run flag: 1 while the supervision loop wants it to go on. `wake` ends
// the worker's wait: set by every change of the flag, so a stop is seen at once, and by the
// change table when a file arrives.
struct WorkerFlag {
  std::mutex lock;
  int32_t run = 0;
  plat::WakeEvent wake;
  // Counted up as a round starts, before it takes any file out of the change table, and again
  // as it ends: odd while files may be in hand. A look at the tables between two equal even
  // values saw them while the worker touched none of them.
  std::atomic<uint64_t> rounds{0};

  void Set(int32_t value) {
    {
      std::lock_guard<std::mutex> hold(lock);
      run = value;
    }
    wake.Set();
  }
};

// What the cleaning of one file reads and writes.
struct CleaningContext {
  std::string_view executableDirectory;  // the replacement log lives below it
  uint64_t maxFileSize;                  // bytes; files this large or larger are left alone
  uint32_t quietMs;                      // how long a change must be quiet before it is cleaned
  const CleaningPatterns& patterns;
  Statistics& statistics;
  HandledFileTable& handled;
  ChangeEventTable& events;
  ReplacementLogState& replacementLog;
  // Files to try again later: their backup could not be made, so they were left as they were.
  RetryList& retries;
  // ReportOnly=1: findings are reported, never backed up or rewritten.
  bool reportOnly = false;
  // Told of each cleaning or finding, when given.
  ReinfectionWatch* reinfections = nullptr;
  CleanCommandRunner* commands = nullptr;
  // Files /Restore put back, left alone until they change; none when null.
  RestoredFiles* restored = nullptr;
};

// What became of one file, for a caller that reports on many (the one-pass scan).
struct CleaningOutcome {
  enum class Result {
    kNotExamined,  // gone, a link, out of the size rules, or unreadable
    kSkipped,      // handled already, a database or binary file
    kClean,        // read, nothing found
    kCleaned,      // found and removed
    kReported,     // found, left as it was (report-only)
    kBusy,         // found, still in use: queued again
    kFailed,       // found, backup or write failed
  };
  Result result = Result::kNotExamined;
  int32_t found = 0;  // pieces found (and removed, when cleaned)
  uint64_t bytesRead = 0;
};
