#include "monitor/intake/change_tables.h"

#include <cstring>
#include <utility>

namespace {

// Exact identity: on a file system that distinguishes case, names differing in case are two
// files. The length is compared first, as it is stored beside the text.
bool SamePath(const std::u16string& stored, std::u16string_view path) {
  // memcmp rather than char_traits<char16_t>::compare, which goes one code unit at a time
  // through the long prefix that paths of one tree share.
  return stored.size() == path.size() &&
         (path.empty() ||
          std::memcmp(stored.data(), path.data(), path.size() * sizeof(char16_t)) == 0);
}

}  // namespace

void ChangeEventTable::FreeLocked(Record& record) {
  record.inUse = 0;
  std::u16string().swap(record.path);  // a freed record keeps no text
  record.lastTick = 0;
  // Keep highWater_ just past the highest record in use, so scans stop where the table ends.
  if (static_cast<size_t>(&record - records_) + 1 == highWater_) {
    while (highWater_ > 0 && records_[highWater_ - 1].inUse != 1) --highWater_;
  }
}

void ChangeEventTable::QueueChangeEvent(std::u16string_view path) {
  std::lock_guard<std::mutex> guard(lock_);
  // One reading serves the whole scan: the system tick costs tens of nanoseconds per reading
  // here, which made a full table's scan several times slower, and it hardly moves meanwhile.
  const uint32_t now = clock_.TickCount();
  size_t lowestFree = kChangeEventRecords;
  for (size_t i = 0; i < highWater_; ++i) {
    Record& record = records_[i];
    if (record.inUse != 1) {
      if (lowestFree == kChangeEventRecords) lowestFree = i;
      continue;
    }
    if (record.lastTick > now) record.lastTick = now;  // the tick wrapped
    if (now - record.lastTick > kEventExpiryMs) {
      FreeLocked(record);
      if (lowestFree == kChangeEventRecords) lowestFree = i;
      continue;
    }
    if (SamePath(record.path, path)) {
      record.lastTick = now;
      return;
    }
  }
  if (lowestFree == kChangeEventRecords) {
    if (highWater_ == kChangeEventRecords) {
      if (overflowPaths_.emplace(path).second) overflow_.emplace_back(path);
      return;
    }
    lowestFree = highWater_;
  }
  Record& record = records_[lowestFree];
  record.inUse = 1;
  record.path.assign(path);
  record.lastTick = now;
  if (lowestFree >= highWater_) highWater_ = lowestFree + 1;
}

bool ChangeEventTable::TakeDueChangeEvent(uint32_t quietMs, std::u16string* path) {
  std::lock_guard<std::mutex> guard(lock_);
  const uint32_t now = clock_.TickCount();
  for (size_t i = 0; i < highWater_; ++i) {
    Record& record = records_[i];
    if (record.inUse != 1) continue;
    if (record.lastTick > now) record.lastTick = now;
    uint32_t age = now - record.lastTick;
    if (age > kEventExpiryMs) {
      FreeLocked(record);
      continue;
    }
    if (age >= quietMs) {
      if (path != nullptr) *path = std::move(record.path);
      FreeLocked(record);
      if (!overflow_.empty()) {
        overflowPaths_.erase(overflow_.front());
        record.inUse = 1;
        record.path = std::move(overflow_.front());
        record.lastTick = now;
        overflow_.pop_front();
        if (i >= highWater_) highWater_ = i + 1;
      }
      return true;
    }
  }
  return false;
}

size_t ChangeEventTable::PendingCount() {
  std::lock_guard<std::mutex> guard(lock_);
  size_t pending = 0;
  for (size_t i = 0; i < highWater_; ++i) {
    if (records_[i].inUse == 1) ++pending;
  }
  return pending;
}

void HandledFileTable::FreeLocked(Record& record) {
  record.inUse = 0;
  std::u16string().swap(record.path);
  record.size = 0;
  record.lastTick = 0;
  record.mode = 0;
  if (count_ > 0) --count_;
  if (static_cast<size_t>(&record - records_) + 1 == highWater_) {
    while (highWater_ > 0 && records_[highWater_ - 1].inUse != 1) --highWater_;
  }
}

int HandledFileTable::IsRecentlyHandled(std::u16string_view path, uint32_t size) {
  std::lock_guard<std::mutex> guard(lock_);
  // Read under the lock: a tick read before it could be older than a stamp the other thread
  // has just written, and the unsigned age would call that fresh record 49 days old.
  uint32_t now = clock_.TickCount();
  for (size_t i = 0; i < highWater_; ++i) {
    Record& record = records_[i];
    if (record.inUse != 1) continue;
    if (now - record.lastTick > kHandledLifetimeMs) {
      FreeLocked(record);
      continue;
    }
    if (SamePath(record.path, path) && (record.mode != kHandledText || record.size == size)) {
      record.lastTick = now;
      return 1;
    }
  }
  return 2;
}

int HandledFileTable::RememberHandledFile(std::u16string_view path, uint32_t size, int32_t mode) {
  std::lock_guard<std::mutex> guard(lock_);
  uint32_t now = clock_.TickCount();
  if (count_ >= kHandledFlushLevel) {
    for (size_t i = 0; i < highWater_; ++i) {
      if (records_[i].inUse == 1) FreeLocked(records_[i]);
    }
    count_ = 0;
  }
  size_t lowestFree = kHandledFileRecords;
  for (size_t i = 0; i < highWater_; ++i) {
    Record& record = records_[i];
    if (record.inUse != 1) {
      if (lowestFree == kHandledFileRecords) lowestFree = i;
      continue;
    }
    uint32_t age = now - record.lastTick;
    // The count tested is the current one: it falls as crowded records are freed.
    bool expired = (count_ > kHandledCrowdedCount && age > kShortHandledLifetimeMs) ||
                   age > kHandledLifetimeMs;
    bool samePath = !expired && SamePath(record.path, path);
    if (samePath && (record.mode != kHandledText || record.size == size)) {
      record.lastTick = now;
      return 0;
    }
    if (expired || samePath) {
      FreeLocked(record);
      if (lowestFree == kHandledFileRecords) lowestFree = i;
    }
  }
  if (lowestFree == kHandledFileRecords) {
    if (highWater_ == kHandledFileRecords) return 0;
    lowestFree = highWater_;
  }
  Record& record = records_[lowestFree];
  record.inUse = 1;
  record.path.assign(path);
  record.size = size;
  record.lastTick = now;
  record.mode = mode;
  if (lowestFree >= highWater_) highWater_ = lowestFree + 1;
  ++count_;
  return 1;
}

uint32_t HandledFileTable::Count() {
  std::lock_guard<std::mutex> guard(lock_);
  return count_;
}
