#include "monitor/cleaning/cleaning_worker.h"

#include <string>

#include "common/long_path.h"
#include "monitor/cleaning/file_scan.h"
#include "platform/file_rewrite.h"

namespace {

constexpr uint32_t kIdleStepMs = 1000;
// An idle worker looks again after three steps; each step first checks the run flag, so a stop
// never waits the whole pause.
constexpr int kIdleSteps = 3;

bool KeepRunning(WorkerFlag& flag) {
  std::lock_guard<std::mutex> hold(flag.lock);
  return flag.run == 1;
}

}  // namespace

int ClearHiddenSystemAttributes(std::u16string_view longPath) {
  if (longPath.size() > kMaxLongPath || !IsLongDrivePath(longPath)) return 0;
  return plat::ClearHiddenAndSystemAttributes(longPath) ? 1 : 0;
}

size_t RunCleaningRound(MonitorServices& services, CleaningContext& context) {
  size_t taken = 0;
  std::u16string path;
  while (context.events.TakeDueChangeEvent(context.quietMs, &path)) {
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
    RunCleaningRound(services, context);
  }
}
