#include "monitor/cleaning/cleaning_worker.h"

#include <string>

#include "monitor/cleaning/file_scan.h"
#include "platform/file_rewrite.h"

namespace {

constexpr uint32_t kIdleStepMs = 1000;
constexpr int kIdleSteps = 3;

bool KeepRunning(MonitorProgram& program) {
  std::lock_guard<std::mutex> hold(program.workerFlagLock);
  return program.workerRunFlag == 1;
}

}  // namespace

int ClearHiddenSystemAttributes(std::u16string_view longPath) {
  if (longPath.size() < 2 || longPath.size() > 32767 || longPath.size() < 7 ||
      longPath.substr(0, 4) != u"\\\\?\\" || longPath[5] != u':' || longPath[6] != u'\\') {
    return 0;
  }
  return plat::ClearHiddenAndSystemAttributes(longPath) ? 1 : 0;
}

void CleaningWorker(MonitorServices& services, MonitorProgram& program,
                    const CleaningPatterns& patterns) {
  if (!KeepRunning(program)) return;
  for (;;) {
    for (int i = 0; i < kIdleSteps && KeepRunning(program); ++i) services.clock.SleepMs(kIdleStepMs);
    if (!KeepRunning(program)) return;
    std::u16string path;
    while (program.events.TakeDueChangeEvent(program.config.quietSeconds * 1000, &path)) {
      try {
        ClearHiddenSystemAttributes(path);
      } catch (...) {
      }
      try {
        ScanAndCleanFile(services, program, patterns, path);
      } catch (...) {
        // One file that cannot be cleaned must not stop the cleaning of the others.
      }
    }
  }
}
