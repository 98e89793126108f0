#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "config/monitor_configuration.h"
#include "monitor/intake/change_tables.h"
#include "monitor/startup/statistics.h"
#include "platform/clock.h"
#include "platform/directory_watch.h"

// Replacement-log buffer and its bookkeeping, under one lock.
struct ReplacementLogState {
  std::mutex lock;
  uint32_t lineNumber = 0;
  uint32_t lastFlushTick = 0;
  std::string buffer;
};

inline constexpr size_t kWatchRecords = 50;
inline constexpr size_t kWatchPathRoom = 260;

// One watched directory. The notification buffer is written by the port and read by the reader
// thread alone between a completion and the next arm.
struct WatchRecord {
  std::unique_ptr<plat::DirectoryWatch> handle;
  char16_t path[kWatchPathRoom];  // "\\?\" + the configured path
  uint32_t bytes;
  alignas(8) unsigned char buffer[plat::kNotifyBufferBytes];
};

struct WatchTable {
  WatchRecord records[kWatchRecords];
  uint32_t count = 0;
};

// Everything of the Monitor that lives for the whole run. About 115 MB, nearly all of it
// notification buffers that the kernel only backs with memory once they are written: it belongs
// in static storage, never value-initialised.
struct MonitorProgram {
  explicit MonitorProgram(plat::Clock& clock) : events(clock), handled(clock) {}

  std::string executableDirectory;  // drive form, ends in one backslash
  std::string settingsPath;
  ReplacementLogState replacementLog;
  MonitorConfiguration config;
  Statistics statistics;
  ChangeEventTable events;
  HandledFileTable handled;
  WatchTable watches;

  std::mutex workerFlagLock;
  int32_t workerRunFlag = 0;
  // Set by a thread that cannot go on; the supervision loop then runs its orderly stop.
  std::atomic<bool> stopRequested{false};
};
