#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string_view>

#include "monitor/intake/change_classification.h"
#include "monitor/intake/retry_list.h"
#include "monitor/intake/watch_table.h"
#include "monitor/services/monitor_services.h"

// Changes the system could not deliver (its queue overflowed, or the Monitor did not read for a
// while) are found again by their status-change time: every listed script file of the watched
// trees whose status changed at or after the last moment the trees were known complete, less a
// margin, is queued as if it had changed. Such a pass reads a whole tree, so it runs on a
// thread of its own, at most once a minute; losses in between widen the next pass instead of
// being dropped.
class OverflowRecovery {
 public:
  // Taken off the moment the trees were last known complete: the file systems' time stamps
  // follow a coarse clock, and the packet before the loss was cut a little before it was read.
  static constexpr int64_t kMarginSeconds = 5;
  static constexpr uint32_t kMinPassIntervalMs = 60000;

  explicit OverflowRecovery(plat::Clock& clock) : clock_(clock) {}

  // Reader thread: changes of a tree were lost; every change of it before `lastComplete`
  // (calendar seconds, 0 when unknown) had been seen. The number of losses so far.
  uint32_t NoteLost(int64_t lastComplete);
  // Changes made while nothing watched (before the start, or while the watches were opened
  // again) are looked for from `sinceSeconds` (calendar seconds, 0 for every file): a pass due
  // at once, not held back by the interval, and no loss.
  void RequestCatchUp(int64_t sinceSeconds);
  // Whether a pass is due: a catch-up waits, or a loss waits and the last pass ended at least a
  // minute ago. Takes it, with the calendar second from which changes must be looked for;
  // `*catchUp` (when given) says which of the two it is. A waiting catch-up goes first.
  bool TakeDuePass(int64_t* sinceSeconds, bool* catchUp = nullptr);
  // The pass taken last has ended; one cut short (`finished` false, a stop) is due again.
  void PassEnded(bool finished = true);
  // No pass waits or runs: every loss and every catch-up asked for has been looked through.
  bool Idle();
  // Whether losses not yet reported are to be reported now: the first at once, later ones at
  // most once a minute, so a long burst that overflows again and again makes a few lines with a
  // running count rather than one line per overflow. `*losses` is the count so far.
  bool TakeLossReport(uint32_t* losses);

 private:
  plat::Clock& clock_;
  std::mutex lock_;
  uint32_t losses_ = 0;
  bool pending_ = false;
  int64_t pendingSince_ = 0;
  bool catchUpPending_ = false;
  int64_t catchUpSince_ = 0;
  bool running_ = false;
  bool runningCatchUp_ = false;
  int64_t runningSince_ = 0;
  bool passedOnce_ = false;
  uint32_t lastPassEndTick_ = 0;
  uint32_t reportedLosses_ = 0;
  uint32_t lastReportTick_ = 0;
};

// Queues every listed script file below the watched directories whose status changed at or
// after `sinceSeconds`, through the same classification as a reported change. Excluded
// directories are not entered, links never followed. How many files were looked at.
size_t RequeueChangedFiles(IntakeContext& context, const WatchTable& watches, int64_t sinceSeconds,
                           const std::atomic<bool>& stop);

// Runs due passes, with their messages, and queues the files due for another try, until `stop`
// is set.
void OverflowRecoveryThread(MonitorServices& services, IntakeContext& context,
                            std::string_view executableDirectory, const WatchTable& watches,
                            OverflowRecovery& recovery, RetryList& retries,
                            const std::atomic<bool>& stop);
