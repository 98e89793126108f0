#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "config/monitor_configuration.h"
#include "monitor/cleaning/cleaning_context.h"
#include "monitor/cleaning/reinfection_watch.h"
#include "monitor/cleaning/replacement_log.h"
#include "monitor/intake/change_tables.h"
#include "monitor/intake/overflow_recovery.h"
#include "monitor/intake/retry_list.h"
#include "monitor/intake/watch_table.h"
#include "monitor/services/metrics_file.h"
#include "monitor/services/statistics.h"
#include "platform/clock.h"
#include "platform/instance_lock.h"

// What a hang-up (SIGHUP) asks of the Monitor at the moment it comes.
enum class HangUp {
  kIgnored,  // before the watching and during its stop: the start-up reads the configuration
  kReload,   // while watching: the configuration is read again
  kStop,     // a one-shot verb or the closing prompt: its terminal has gone, a stop request
};

// Everything of the Monitor that lives for the whole run. About 11 MB of configuration records
// in place (twice: the one in force and the one a reload reads), which a load clears only where
// used; the watch records and the change tables grow as they are used. It belongs in static
// storage, never value-initialised.
struct MonitorProgram {
  explicit MonitorProgram(plat::Clock& clock)
      : events(clock), handled(clock), recovery(clock), retries(clock) {}

  std::string executableDirectory;  // drive form, ends in one backslash
  std::string settingsPath;
  ReplacementLogState replacementLog;
  MonitorConfiguration config;
  // What a reload reads and checks before any of it is put in force.
  MonitorConfiguration reloadedConfig;
  Statistics statistics;
  ChangeEventTable events;
  HandledFileTable handled;
  WatchTable watches;
  OverflowRecovery recovery;
  RetryList retries;
  ReinfectionWatch reinfections;

  WorkerFlag workerFlag;
  // Whether the supervision loop has said that files wait longer than they should; it says so
  // again only after the queue has caught up.
  bool longWaitReported = false;
  // The hour of the watching whose statistics line a service manager's log got last (it gets
  // one an hour, a console one every pass).
  uint32_t statisticsLineHour = 0;
  // The day (days since 1970) the expired backup folders were last deleted; -1 before the first.
  int64_t backupsPrunedDay = -1;
  // The moment of the state file `LastComplete.txt` as this run keeps it (catch_up.h).
  struct CompleteMoment {
    bool kept = false;           // written at least once in this run
    uint64_t scannedAtKeep = 0;  // statistics.scanned when it was
    bool failureReported = false;
  } completeMoment;
  // The MetricsFile setting's file, rewritten at every supervision pass.
  MetricsFile metrics;
  // Set by a thread that cannot go on, or by a request from outside (a signal) while watching;
  // the supervision loop then runs its orderly stop.
  std::atomic<bool> stopRequested{false};
  // While true a request from outside starts the orderly stop; before and after the watching
  // there is nothing to finish, and the process ends at once with `exitCodeAtOnce`.
  std::atomic<bool> stopsInOrder{false};
  std::atomic<int> exitCodeAtOnce{0};
  // The watching ended on a request from outside: no closing prompt, nobody is there to answer.
  std::atomic<bool> stoppedFromOutside{false};
  std::atomic<HangUp> hangUp{HangUp::kIgnored};
  // Set by a hang-up while watching; the supervision loop takes it and reloads. Hang-ups during
  // a reload leave it set once, for one more.
  std::atomic<bool> reloadRequested{false};
  // Held while this Monitor watches its install.
  plat::InstanceLock instanceLock;
};
