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

// One listed script file of the pass. When the walk hands the directory it opened, the file is
// read by its name there; otherwise by its path.
struct ScanFile {
  std::u16string longPath;
  uint64_t size = 0;  // as the walk saw it, when it did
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

// Files the walk may have handed over beyond the first one not yet reported: each may hold its
// directory open. A checker holds one file's bytes at a time, in a buffer of its own.
inline constexpr size_t kScanFilesAhead = 256;

// Hands every file of the pass to `add`, in an order that is the same from one run to the next.
using ScanWalk = std::function<void(const std::function<void(ScanFile)>& add)>;

// Walks on the calling thread and hands the files it finds, as it finds them, to one checker
// thread per core, which reads each and checks it for the patterns the cleaning would find. The
// calling thread takes the results in the order of the walk; those with a finding go to the
// cleaning of one file there, which reads them again and checks they are still what was read.
// When `stop` is set no further file is taken: the one being cleaned is finished and the pass
// ends.
ScanTally RunScanPass(MonitorServices& services, CleaningContext& context, const ScanWalk& walk,
                      const std::atomic<bool>& stop, const ScanPassCalls& calls);
