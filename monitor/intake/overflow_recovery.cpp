/*
 * Keeps two separate debts, losses and catch-ups, each as a flag with the earliest second to look
 * from, and settles them by walking the watched trees. The thread takes a debt with TakeDuePass,
 * runs RequeueChangedFiles from that second and closes it with PassEnded, which restores the debt
 * when the stop cut the walk short. One lock guards this state but is not held during the walk, so
 * losses noted meanwhile wait for the next pass. Files due for another try are queued from the
 * same loop.
 */
#include "monitor/intake/overflow_recovery.h"

#include <cstdio>
#include <ctime>
#include <string>

#include "monitor/intake/watched_tree_walk.h"
#include "monitor/services/console_print.h"
#include "monitor/services/run_log.h"
#include "platform/file_rewrite.h"
#include "platform/file_system.h"

namespace {

// Also bounds how long the thread, when no pass is running, takes to notice the stop.
constexpr uint32_t kLookMs = 1000;

void Report(MonitorServices& services, std::string_view executableDirectory,
            const std::string& text) {
  // The text is passed as an argument, so a percent sign in it is printed rather than read as a
  // format.
  ConsolePrint(services.console, "\r\n%s", text.c_str());
  WriteRunLogLine(services.clock, executableDirectory, text);
}

// From which local time the catch-up looks; every file when that is not known.
std::string CatchUpStartText(plat::Clock& clock, int64_t since) {
  std::tm local{};
  char stamp[64];
  if (since > 0 && clock.LocalTime(since, &local) &&
      std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local) > 0) {
    return std::string("补查未监控期间的改动：检查 ") + stamp + " 以来状态改变的脚本文件 ...";
  }
  return "补查未监控期间的改动：检查全部脚本文件 ...";
}

}  // namespace

uint32_t OverflowRecovery::NoteLost(int64_t lastComplete) {
  std::lock_guard<std::mutex> hold(lock_);
  // Before the first whole read nothing is known: everything since the start of the epoch.
  const int64_t since = lastComplete <= 0 ? 0 : lastComplete - kMarginSeconds;
  // The earlier start wins, so one pass covers both losses: trees last complete at 200 and then at
  // 100 give starts 195 and 95, and 95 is kept. Without a pending loss the old start is stale and
  // is overwritten.
  if (!pending_ || since < pendingSince_) pendingSince_ = since;
  pending_ = true;
  return ++losses_;
}

void OverflowRecovery::RequestCatchUp(int64_t sinceSeconds) {
  std::lock_guard<std::mutex> hold(lock_);
  if (sinceSeconds < 0) sinceSeconds = 0;
  if (!catchUpPending_ || sinceSeconds < catchUpSince_) catchUpSince_ = sinceSeconds;
  catchUpPending_ = true;
}

bool OverflowRecovery::TakeDuePass(int64_t* sinceSeconds, bool* catchUp) {
  std::lock_guard<std::mutex> hold(lock_);
  if (catchUpPending_) {
    catchUpPending_ = false;
    runningCatchUp_ = true;
    runningSince_ = *sinceSeconds = catchUpSince_;
  } else {
    if (!pending_) return false;
    // The unsigned difference stays right when the tick count wraps. `passedOnce_` lets the first
    // pass through while the end tick is still its initial 0. A loss held back here stays pending.
    if (passedOnce_ && clock_.TickCount() - lastPassEndTick_ < kMinPassIntervalMs) return false;
    pending_ = false;
    runningCatchUp_ = false;
    runningSince_ = *sinceSeconds = pendingSince_;
  }
  running_ = true;
  if (catchUp != nullptr) *catchUp = runningCatchUp_;
  return true;
}

void OverflowRecovery::PassEnded(bool finished) {
  std::lock_guard<std::mutex> hold(lock_);
  // A new request may have arrived during the walk, so the two starts are merged: a pass from 95
  // cut short and a loss noted from 140 leave 95 pending.
  if (running_ && !finished) {
    bool& pending = runningCatchUp_ ? catchUpPending_ : pending_;
    int64_t& since = runningCatchUp_ ? catchUpSince_ : pendingSince_;
    if (!pending || runningSince_ < since) since = runningSince_;
    pending = true;
  }
  running_ = false;
  passedOnce_ = true;
  // Catch-ups set this too, so a waiting loss is held back for a minute after one of them as well.
  lastPassEndTick_ = clock_.TickCount();
}

bool OverflowRecovery::Idle() {
  std::lock_guard<std::mutex> hold(lock_);
  return !pending_ && !catchUpPending_ && !running_;
}

bool OverflowRecovery::TakeLossReport(uint32_t* losses) {
  std::lock_guard<std::mutex> hold(lock_);
  if (losses_ == reportedLosses_) return false;
  const uint32_t now = clock_.TickCount();
  // A reported count of 0 means no report yet, so the first loss does not wait. If losses 2 to 40
  // follow within the minute, they return false here, and the first call after it reports 40.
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
                      // A name that is no longer a plain file when queried is neither counted nor
                      // queued.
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
    bool catchUp = false;
    if (stop || !recovery.TakeDuePass(&since, &catchUp)) continue;
    if (catchUp) Report(services, executableDirectory, CatchUpStartText(services.clock, since));
    size_t looked = 0;
    try {
      looked = RequeueChangedFiles(context, watches, since, stop);
    } catch (...) {
      // A tree that cannot be read to the end must not end the watching; the next loss tries
      // again.
    }
    // A pass cut short by the stop is still owed, which the state kept at the stop reflects.
    const bool cut = stop;
    // Reached after an exception as well; otherwise `running_` would stay set and Idle would keep
    // reporting work.
    recovery.PassEnded(!cut);
    char text[256];
    if (catchUp) {
      if (cut) continue;
      std::snprintf(text, sizeof text, "补查完成：检查了 %zu 个文件。", looked);
    } else {
      std::snprintf(text, sizeof text,
                    "重新检查完成：共检查 %zu 个文件，改动过的脚本文件已重新排队等待清除。", looked);
    }
    Report(services, executableDirectory, text);
  }
}
