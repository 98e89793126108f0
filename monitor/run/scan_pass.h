#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "monitor/cleaning/cleaning_context.h"
#include "monitor/services/monitor_services.h"

// One listed script file of the pass, with the size the walk saw (for the bound on memory).
struct ScanFile {
  std::u16string longPath;
  uint64_t size = 0;
};

struct ScanTally {
  uint32_t total = 0;    // files in the pass
  uint32_t done = 0;     // files looked at so far
  uint32_t scanned = 0;  // read (text or not)
  uint32_t found = 0;
  uint32_t cleaned = 0;
  uint32_t reported = 0;
  uint32_t failed = 0;  // backup or write failed, or still in use
  uint64_t bytes = 0;
};

struct ScanPassCalls {
  // A file with something to clean, after its cleaning.
  std::function<void(const ScanFile& file, const CleaningOutcome& outcome)> finding;
  // Called often (every 100 ms while waiting) for a progress display to pace itself.
  std::function<void(const ScanTally& tally)> progress;
};

// Bytes of files being read at one time; a larger file is read alone.
inline constexpr uint64_t kScanBytesInFlight = 64u * 1048576u;

// Reads the files on one thread per core, each checked for the patterns the cleaning would find,
// and hands those with a finding, in the order of `files`, to the cleaning of one file on the
// calling thread; the cleaning reads them again and checks they are still what was read. When
// `stop` is set no further file is taken: the one being cleaned is finished and the pass ends.
ScanTally RunScanPass(MonitorServices& services, CleaningContext& context,
                      const std::vector<ScanFile>& files, const std::atomic<bool>& stop,
                      const ScanPassCalls& calls);
