#pragma once
#include <cstdint>
#include <mutex>

// Counters of the statistics line and of the metrics file, shared by the supervision loop, the
// reader thread, the overflow recovery and the cleaning worker. All count from the start of the
// watching.
struct Statistics {
  std::mutex lock;
  uint32_t startTick = 0;
  uint64_t scanned = 0;   // changes of script files that passed classification
  uint64_t searched = 0;  // files whose content was searched
  uint64_t replaced = 0;  // files in which something was removed
  uint64_t cleaned = 0;   // files rewritten without what was found
  uint64_t found = 0;     // findings of report-only mode: files left as they were
  uint64_t failed = 0;    // files whose backup or rewrite failed (a repeat of a reported failure
                          // is not counted again)
  uint64_t overflows = 0;  // times the system's change queue overflowed
  // Calendar seconds when the reader last queued a change; 0 before the first.
  int64_t lastChangeSeconds = 0;
};
