#pragma once
#include <cstdint>
#include <mutex>

// Counters of the statistics line, shared by the supervision loop, the reader thread and the
// cleaning worker.
struct Statistics {
  std::mutex lock;
  uint32_t startTick = 0;
  uint32_t scanned = 0;   // changes of script files that passed classification
  uint32_t searched = 0;  // files whose content was searched
  uint32_t replaced = 0;  // files in which something was removed
};
