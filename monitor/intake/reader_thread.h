#pragma once
#include <atomic>
#include <string_view>

#include "monitor/intake/change_classification.h"
#include "monitor/intake/overflow_recovery.h"
#include "monitor/intake/watch_table.h"
#include "monitor/services/monitor_services.h"
#include "platform/directory_watch.h"

// What the reader thread reads and writes beyond classification's own context.
struct ReaderContext {
  IntakeContext& intake;
  std::string_view executableDirectory;  // for the run log
  // Set when the thread cannot go on; the supervision loop then runs its orderly stop.
  std::atomic<bool>& stopRequested;
  OverflowRecovery& recovery;
};

// The only consumer of the change port: hands every change of interest to classification and
// re-arms the read of its directory, until the packet without a key arrives. Each completion key
// is the WatchRecord of the watch. A packet of 0 bytes (changes lost) is reported
// and handed to the overflow recovery.
void ReaderThread(MonitorServices& services, ReaderContext& context, plat::ChangePort& port);

// Reports directories the system refused to watch for lack of watches (console, system log,
// run log) so the administrator knows which setting to raise.
// Says that changes were lost (console, run log, system log), when a report is due.
void ReportLostChangesIfDue(MonitorServices& services, std::string_view executableDirectory,
                            OverflowRecovery& recovery);

void ReportRefusedDirectories(MonitorServices& services, std::string_view executableDirectory,
                              plat::DirectoryWatch& watch);
