#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "platform/directory_watch.h"

inline constexpr size_t kWatchRecords = 50;
inline constexpr size_t kWatchPathRoom = 260;

// One watched directory, and the key of its watch's packets. The notification buffer is written
// by the port and read by the reader thread alone between a completion and the next arm.
struct WatchRecord : plat::CompletionKey {
  std::unique_ptr<plat::DirectoryWatch> handle;
  char16_t path[kWatchPathRoom] = {};  // "\\?\" + the configured path
  uint32_t bytes = 0;
  // Calendar seconds when the current read was armed, and when the last read that came back
  // whole had been armed: every change before that moment was seen.
  int64_t armedAt = 0;
  int64_t lastComplete = 0;
  // Left uninitialised: the system backs its pages only once a change is written into them.
  alignas(8) unsigned char buffer[plat::kNotifyBufferBytes];
};

// Up to kWatchRecords watched directories; a record is made the first time its place is used,
// so a Monitor watching one directory builds one record, not fifty.
class WatchTable {
 public:
  // The record at `index` (below kWatchRecords), made on first use.
  WatchRecord& Record(size_t index) {
    if (index >= records_.size()) records_.resize(index + 1);
    // Default-initialised, not value-initialised: the buffer must stay untouched.
    if (!records_[index]) records_[index].reset(new WatchRecord);
    return *records_[index];
  }
  // A record made before (every index below `count`).
  const WatchRecord& Record(size_t index) const { return *records_[index]; }
  // For a table laid out anew (a reload): a record keeps its address, which the packets of its
  // watch name, wherever it stands. Release takes the record at `index` (made before) out of
  // its place, which stays empty until Replace makes `records` the table, in their order, and
  // gives back every place it held (the released ones empty).
  std::unique_ptr<WatchRecord> Release(size_t index) { return std::move(records_[index]); }
  std::vector<std::unique_ptr<WatchRecord>> Replace(std::vector<std::unique_ptr<WatchRecord>> records) {
    count = static_cast<uint32_t>(records.size());
    return std::exchange(records_, std::move(records));
  }

  uint32_t count = 0;

 private:
  std::vector<std::unique_ptr<WatchRecord>> records_;
};
