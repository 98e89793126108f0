#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/directory_watch.h"

inline constexpr size_t kWatchRecords = 50;
inline constexpr size_t kWatchPathRoom = 260;

// One watched directory. The notification buffer is written by the port and read by the reader
// thread alone between a completion and the next arm.
struct WatchRecord {
  std::unique_ptr<plat::DirectoryWatch> handle;
  char16_t path[kWatchPathRoom];  // "\\?\" + the configured path
  uint32_t bytes;
  // Calendar seconds when the current read was armed, and when the last read that came back
  // whole had been armed: every change before that moment was seen.
  int64_t armedAt;
  int64_t lastComplete;
  alignas(8) unsigned char buffer[plat::kNotifyBufferBytes];
};

struct WatchTable {
  WatchRecord records[kWatchRecords];
  uint32_t count = 0;
};
