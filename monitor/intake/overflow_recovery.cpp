#include "monitor/intake/overflow_recovery.h"

#include <cstdio>
#include <string>

#include "monitor/intake/watched_tree_walk.h"
#include "monitor/services/console_print.h"
#include "monitor/services/run_log.h"
#include "platform/file_rewrite.h"
#include "platform/file_system.h"

namespace {

constexpr uint32_t kLookMs = 1000;

}  // namespace

uint32_t OverflowRecovery::NoteLost(int64_t lastComplete) {
  std::lock_guard<std::mutex> hold(lock_);
  // Before the first whole read nothing is known: everything since the start of the epoch.
  const int64_t since = lastComplete <= 0 ? 0 : lastComplete - kMarginSeconds;
  if (!pending_ || since < pendingSince_) pendingSince_ = since;
  pending_ = true;
  return ++losses_;
}

void OverflowRecovery::RequestCatchUp(int64_t sinceSeconds) {
  std::lock_guard<std::mutex> hold(lock_);
  if (!pending_ || sinceSeconds < pendingSince_) pendingSince_ = sinceSeconds;
  pending_ = true;
  catchUp_ = true;
}

bool OverflowRecovery::TakeDuePass(int64_t* sinceSeconds) {
  std::lock_guard<std::mutex> hold(lock_);
  if (!pending_) return false;
  if (!catchUp_ && passedOnce_ && clock_.TickCount() - lastPassEndTick_ < kMinPassIntervalMs) {
    return false;
  }
  pending_ = false;
  catchUp_ = false;
  *sinceSeconds = pendingSince_;
  return true;
}

void OverflowRecovery::PassEnded() {
  std::lock_guard<std::mutex> hold(lock_);
  passedOnce_ = true;
  lastPassEndTick_ = clock_.TickCount();
}

bool OverflowRecovery::TakeLossReport(uint32_t* losses) {
  std::lock_guard<std::mutex> hold(lock_);
  if (losses_ == reportedLosses_) return false;
  const uint32_t now = clock_.TickCount();
  if (reportedLosses_ != 0 && now - lastReportTick_ < kMinPassIntervalMs) return false;
  reportedLosses_ = *losses = losses_;
  lastReportTick_ = now;
  return true;
}

size_t RequeueChangedFiles(IntakeContext& context, const WatchTable& watches, int64_t sinceSeconds,
                           const std::atomic<bool>& stop) {
  const int64_t sinceNs = sinceSeconds * 1000000000;
  size_t looked = 0;
  for (uint32_t w = 0; w < watches.count && !stop; ++w) {
    const std::u16string_view root(watches.Record(w).path);
    WalkWatchedTree(context.config, root, stop,
                    [&](std::u16string_view name, const plat::DirectoryEntry&) {
                      std::u16string full(root);
                      full.append(u"\\").append(name);
                      plat::FileIdentity identity;
                      if (plat::QueryEntry(full, &identity) != plat::EntryKind::kFile) return;
                      ++looked;
                      if (identity.changedNs >= sinceNs) {
                        ClassifyChangeEvent(context, root, name, "重新检查", 1);
                      }
                    });
  }
  return looked;
}

void OverflowRecoveryThread(MonitorServices& services, IntakeContext& context,
                            std::string_view executableDirectory, const WatchTable& watches,
                            OverflowRecovery& recovery, RetryList& retries,
                            const std::atomic<bool>& stop) {
  while (!stop) {
    services.clock.SleepMs(kLookMs);
    // Silently: a file that fails again the same way is not reported again.
    for (const std::u16string& path : retries.TakeDue()) context.events.QueueChangeEvent(path);
    int64_t since = 0;
    if (stop || !recovery.TakeDuePass(&since)) continue;
    size_t looked = 0;
    try {
      looked = RequeueChangedFiles(context, watches, since, stop);
    } catch (...) {
      // A tree that cannot be read to the end must not end the watching; the next loss tries
      // again.
    }
    recovery.PassEnded();
    char text[256];
    std::snprintf(text, sizeof text,
                  "重新检查完成：共检查 %zu 个文件，改动过的脚本文件已重新排队等待清除。", looked);
    ConsolePrint(services.console, "\r\n%s", text);
    WriteRunLogLine(services.clock, executableDirectory, text);
  }
}
