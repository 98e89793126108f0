#include "monitor/cleaning/cleaning_worker.h"

#include <algorithm>
#include <string>
#include <vector>

#include "common/long_path.h"
#include "monitor/cleaning/file_scan.h"
#include "platform/file_rewrite.h"
#include "platform/write_group.h"

namespace {

// An idle worker is woken by the first file queued and by a stop; it looks at the table at
// least this often all the same.
constexpr uint32_t kIdleLookMs = 3000;

bool KeepRunning(WorkerFlag& flag) {
  std::lock_guard<std::mutex> hold(flag.lock);
  return flag.run == 1;
}

// Marks a round in the flag's count for as long as it lasts.
class RoundMark {
 public:
  explicit RoundMark(WorkerFlag* flag) : flag_(flag) {
    if (flag_ != nullptr) ++flag_->rounds;
  }
  ~RoundMark() {
    if (flag_ != nullptr) ++flag_->rounds;
  }
  RoundMark(const RoundMark&) = delete;
  RoundMark& operator=(const RoundMark&) = delete;

 private:
  WorkerFlag* flag_;
};

}  // namespace

int ClearHiddenSystemAttributes(std::u16string_view longPath) {
  if (longPath.size() > kMaxLongPath || !IsLongDrivePath(longPath)) return 0;
  return plat::ClearHiddenAndSystemAttributes(longPath) ? 1 : 0;
}

size_t RunCleaningRound(MonitorServices& services, CleaningContext& context, WorkerFlag* flag) {
  const RoundMark mark(flag);
  size_t taken = 0;
  // The files due together are cleaned together, so their backups and new contents reach the
  // disk in one go; a group at a time keeps the memory bounded and a stop quick.
  const size_t most = plat::WriteGroup::MaxFiles();
  std::vector<FileToClean> group;
  std::u16string path;
  for (;;) {
    group.clear();
    // A stop takes no further file: a burst's queue must not hold the end of the program.
    while (group.size() < most && (flag == nullptr || KeepRunning(*flag)) &&
           context.events.TakeDueChangeEvent(context.quietMs, &path)) {
      try {
        if (plat::HasHiddenAndSystemAttributes()) ClearHiddenSystemAttributes(path);
      } catch (...) {
      }
      group.emplace_back().longPath = std::move(path);
      path.clear();
    }
    if (group.empty()) return taken;
    taken += group.size();
    try {
      ScanAndCleanFiles(services, context, group);
    } catch (...) {
      // The files of the group not yet cleaned are cleaned at their next change.
    }
  }
}

void CleaningWorker(MonitorServices& services, CleaningContext& context, WorkerFlag& flag) {
  while (KeepRunning(flag)) {
    RunCleaningRound(services, context, &flag);
    // Until the earliest queued file has been quiet long enough: it is cleaned the moment its
    // quiet period ends, not at the next look.
    const uint32_t waitMs = std::min(context.events.MsUntilDue(context.quietMs), kIdleLookMs);
    if (waitMs > 0 && KeepRunning(flag)) services.clock.WaitForEvent(flag.wake, waitMs);
  }
}
