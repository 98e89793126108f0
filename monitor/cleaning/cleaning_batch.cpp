#include <cstdint>
#include <span>
#include <vector>

#include "monitor/cleaning/file_scan.h"
#include "monitor/cleaning/pending_cleaning.h"
#include "platform/write_group.h"

namespace {

// Cleaned content held at once: the memory of a burst of large files stays bounded.
constexpr uint64_t kGroupBytes = 64ull << 20;

}  // namespace

void ScanAndCleanFiles(MonitorServices& services, CleaningContext& context,
                       std::span<FileToClean> files) {
  const size_t most = plat::WriteGroup::MaxFiles();
  for (size_t next = 0; next < files.size();) {
    std::vector<PendingCleaning> pending;
    uint64_t bytes = 0;
    while (next < files.size() && pending.size() < most && bytes < kGroupBytes) {
      FileToClean& file = files[next++];
      try {
        PendingCleaning cleaning;
        if (ExamineFile(services, context, file, &cleaning)) {
          bytes += cleaning.content.size();
          pending.push_back(std::move(cleaning));
        }
      } catch (...) {
        // One file that cannot be cleaned must not stop the cleaning of the others.
      }
    }
    if (pending.empty()) continue;

    plat::WriteGroup group;
    std::vector<bool> staged(pending.size(), false);
    for (size_t i = 0; i < pending.size(); ++i) {
      try {
        StageCleaning(services, pending[i], group);
        staged[i] = true;
      } catch (...) {
        if (pending[i].rewriteStaged) group.Abandon(pending[i].rewriteId);
      }
    }
    group.MakeDurable();
    for (size_t i = 0; i < pending.size(); ++i) {
      if (!staged[i]) continue;
      try {
        FinishCleaning(services, context, pending[i], group);
      } catch (...) {
        if (pending[i].rewriteStaged) group.Abandon(pending[i].rewriteId);
      }
    }
  }
}
