#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "monitor/cleaning/cleaning_context.h"
#include "platform/folder_files.h"
#include "monitor/services/monitor_services.h"

// One listed script file of the pass, with the size the walk saw (for the bound on memory).
// When the walk hands the directory it opened, the file is read by its name there, and its size
// is taken when it is opened.
struct ScanFile {
  std::u16string longPath;
  uint64_t size = 0;
  std::shared_ptr<const plat::Folder> folder;
  std::u16string name;  // in `folder`
};

struct ScanTally {
  uint32_t total = 0;    // files in the pass (so far, while the walk goes on)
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
// Files the walk may hand over before the readers take them: each may hold its directory open.
inline constexpr size_t kScanFilesAhead = 256;

// Hands every file of the pass to `add`, in an order that is the same from one run to the next.
using ScanWalk = std::function<void(const std::function<void(ScanFile)>& add)>;

// Walks on a thread of its own and reads the files it finds, as it finds them, on one thread per
// core, each checked for the patterns the cleaning would find; those with a finding go, in the
// order of the walk, to the cleaning of one file on the calling thread, which reads them again
// and checks they are still what was read. When `stop` is set no further file is taken: the one
// being cleaned is finished and the pass ends.
ScanTally RunScanPass(MonitorServices& services, CleaningContext& context, const ScanWalk& walk,
                      const std::atomic<bool>& stop, const ScanPassCalls& calls);
