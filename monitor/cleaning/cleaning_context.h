#pragma once
#include <cstdint>
#include <mutex>
#include <string_view>

#include "monitor/cleaning/pattern_removal.h"
#include "monitor/cleaning/replacement_log.h"
#include "monitor/cleaning/restored_files.h"
#include "monitor/intake/change_tables.h"
#include "monitor/intake/retry_list.h"
#include "monitor/services/statistics.h"

// The cleaning worker's run flag: 1 while the supervision loop wants it to go on.
struct WorkerFlag {
  std::mutex lock;
  int32_t run = 0;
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
  // Files /Restore put back, left alone until they change; none when null.
  RestoredFiles* restored = nullptr;
};
