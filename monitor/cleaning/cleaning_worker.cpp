#include "monitor/cleaning/cleaning_worker.h"

#include <string>

#include "common/long_path.h"
#include "monitor/cleaning/file_scan.h"
#include "platform/file_rewrite.h"

namespace {

constexpr uint32_t kIdleStepMs = 100;
// An idle worker looks again after 3 seconds of steps; each step first checks the run flag, so
// a stop waits a tenth of a second at most.
constexpr int kIdleSteps = 30;

bool KeepRunning(WorkerFlag& flag) {
  std::lock_guard<std::mutex> hold(flag.lock);
  return flag.run == 1;
}

}  // namespace

int ClearHiddenSystemAttributes(std::u16string_view longPath) {
  if (longPath.size() > kMaxLongPath || !IsLongDrivePath(longPath)) return 0;
  return plat::ClearHiddenAndSystemAttributes(longPath) ? 1 : 0;
}

size_t RunCleaningRound(MonitorServices& services, CleaningContext& context, WorkerFlag* flag) {
  size_t taken = 0;
  std::u16string path;
  // A stop takes no further file: a burst's queue must not hold the end of the program.
  while ((flag == nullptr || KeepRunning(*flag)) &&
         context.events.TakeDueChangeEvent(context.quietMs, &path)) {
    ++taken;
    try {
      ClearHiddenSystemAttributes(path);
    } catch (...) {
    }
    try {
      ScanAndCleanFile(services, context, path);
    } catch (...) {
      // One file that cannot be cleaned must not stop the cleaning of the others.
    }
  }
  return taken;
}

void CleaningWorker(MonitorServices& services, CleaningContext& context, WorkerFlag& flag) {
  if (!KeepRunning(flag)) return;
  for (;;) {
    for (int i = 0; i < kIdleSteps && KeepRunning(flag); ++i) services.clock.SleepMs(kIdleStepMs);
    if (!KeepRunning(flag)) return;
    RunCleaningRound(services, context, &flag);
  }
}
