#include "monitor/intake/change_tables.h"

#include <cstdint>
#include <utility>

uint32_t ChangeEventTable::NowLocked() {
  const uint32_t now = clock_.TickCount();
  if (now < latestTick_) {
    // The tick wrapped: a stamp from before would look far ahead. It is moved to the current
    // tick, so the file waits a whole quiet period from now rather than being taken at once.
    records_.ScanInUse([&](Record& record, size_t index) {
      if (record.lastTick > now) {
        record.lastTick = now;
        stamps_.Set(index, now);
      }
      return true;
    });
    for (auto& [path, tick] : heldTicks_) {
      if (tick > now) tick = now;
    }
  }
  latestTick_ = now;
  return now;
}

void ChangeEventTable::QueueChangeEvent(std::u16string_view path) {
  bool arrivedInEmptyTable = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    const uint32_t now = NowLocked();
    if (const auto found = byPath_.find(path); found != byPath_.end()) {
      records_.At(found->second).lastTick = now;
      stamps_.Set(found->second, now);
      return;
    }
    if (const auto held = heldTicks_.find(path); held != heldTicks_.end()) {
      held->second = now;
      return;
    }
    arrivedInEmptyTable = records_.CountInUse() == 0;
    Record* record = records_.Claim(records_.LowestFree());
    if (record == nullptr) {
      overflow_.emplace_back(path);
      heldTicks_.emplace(path, now);
      return;
    }
    const size_t index = records_.IndexOf(*record);
    record->path.assign(path);
    record->lastTick = now;
    byPath_.emplace(record->path, static_cast<uint32_t>(index));
    stamps_.Set(index, now);
  }
  if (arrivedInEmptyTable) {
    if (plat::WakeEvent* event = arrival_.load(std::memory_order_acquire)) event->Set();
  }
}

bool ChangeEventTable::TakeDueChangeEvent(uint32_t quietMs, std::u16string* path) {
  std::lock_guard<std::mutex> guard(lock_);
  const uint32_t now = NowLocked();
  // Every stamp is at or before now, so "quiet for quietMs" is "stamped at or before now -
  // quietMs"; the lowest such record is the one a walk of the table would meet first.
  if (now < quietMs) return false;
  const size_t index = stamps_.FirstAtOrBefore(now - quietMs);
  if (index == EarliestStampTree::kNone) return false;
  Record& record = records_.At(index);
  byPath_.erase(record.path);
  if (path != nullptr) *path = std::move(record.path);
  if (overflow_.empty()) {
    stamps_.Clear(index);
    records_.Release(record);
    return true;
  }
  // The path held aside longest takes the record just freed, with its own latest change.
  const auto held = heldTicks_.find(overflow_.front());
  record.path = std::move(overflow_.front());
  overflow_.pop_front();
  record.lastTick = held->second;
  heldTicks_.erase(held);
  byPath_.emplace(record.path, static_cast<uint32_t>(index));
  stamps_.Set(index, record.lastTick);
  return true;
}

uint32_t ChangeEventTable::MsUntilDue(uint32_t quietMs) {
  std::lock_guard<std::mutex> guard(lock_);
  const uint32_t now = NowLocked();
  uint32_t earliest = 0;
  if (!stamps_.Earliest(&earliest)) return UINT32_MAX;
  const uint32_t quietFor = now - earliest;
  return quietFor >= quietMs ? 0 : quietMs - quietFor;
}

size_t ChangeEventTable::PendingCount() {
  std::lock_guard<std::mutex> guard(lock_);
  return records_.CountInUse();
}

size_t ChangeEventTable::CountWaitingLongerThan(uint32_t ms) {
  std::lock_guard<std::mutex> guard(lock_);
  const uint32_t now = clock_.TickCount();
  size_t count = 0;
  records_.ScanInUse([&](Record& record, size_t) {
    if (record.lastTick <= now && now - record.lastTick > ms) ++count;
    return true;
  });
  // Paths held aside have waited at least as long as the oldest record.
  return count == 0 ? 0 : count + overflow_.size();
}

void HandledFileTable::Unlink(Record& record) {
  (record.older == kNoRecord ? oldest_ : records_.At(record.older).newer) = record.newer;
  (record.newer == kNoRecord ? newest_ : records_.At(record.newer).older) = record.older;
  record.older = record.newer = kNoRecord;
}

void HandledFileTable::Append(Record& record) {
  const auto index = static_cast<uint32_t>(records_.IndexOf(record));
  record.older = newest_;
  (newest_ == kNoRecord ? oldest_ : records_.At(newest_).newer) = index;
  newest_ = index;
}

void HandledFileTable::Stamp(Record& record, uint32_t now) {
  record.lastTick = now;
  if (newest_ == records_.IndexOf(record)) return;
  Unlink(record);
  Append(record);
}

void HandledFileTable::FreeLocked(Record& record) {
  byPath_.erase(record.path);
  Unlink(record);
  records_.Release(record);
  if (count_ > 0) --count_;
}

// Frees every record past the eight-hour lifetime whose index is below `index`, as a walk of the
// table up to that record would. Stamps only grow, so the expired records are the oldest ones.
void HandledFileTable::FreeExpiredBelow(uint32_t now, size_t index) {
  uint32_t next = oldest_;
  while (next != kNoRecord) {
    Record& record = records_.At(next);
    if (now - record.lastTick <= kHandledLifetimeMs) break;
    const bool below = next < index;
    next = record.newer;
    if (below) FreeLocked(record);
  }
}

bool HandledFileTable::SameFile(const Record& record, const Probe& probe) {
  if (record.mode != kHandledText) return true;
  if (probe.identity == nullptr || !record.hasIdentity) return record.size == probe.size;
  const plat::FileIdentity& a = record.identity;
  const plat::FileIdentity& b = *probe.identity;
  return a.size == b.size && a.inode == b.inode && a.device == b.device &&
         a.modifiedNs == b.modifiedNs && a.changedNs == b.changedNs;
}

bool HandledFileTable::IsRecentlyHandled(std::u16string_view path, uint32_t size) {
  return Lookup(path, Probe{size, nullptr});
}

bool HandledFileTable::IsRecentlyHandled(std::u16string_view path,
                                         const plat::FileIdentity& identity) {
  return Lookup(path, Probe{static_cast<uint32_t>(identity.size), &identity});
}

int HandledFileTable::RememberHandledFile(std::u16string_view path, uint32_t size, int32_t mode) {
  return Remember(path, Probe{size, nullptr}, mode);
}

int HandledFileTable::RememberHandledFile(std::u16string_view path,
                                          const plat::FileIdentity& identity, int32_t mode) {
  return Remember(path, Probe{static_cast<uint32_t>(identity.size), &identity}, mode);
}

bool HandledFileTable::Lookup(std::u16string_view path, const Probe& probe) {
  std::lock_guard<std::mutex> guard(lock_);
  // Read under the lock: a tick read before it could be older than a stamp the other thread
  // has just written, and the unsigned age would call that fresh record 49 days old.
  const uint32_t now = clock_.TickCount();
  if (const auto found = byPath_.find(path); found != byPath_.end()) {
    Record& record = records_.At(found->second);
    if (now - record.lastTick <= kHandledLifetimeMs && SameFile(record, probe)) {
      FreeExpiredBelow(now, found->second);
      Stamp(record, now);
      return true;
    }
  }
  FreeExpiredBelow(now, SIZE_MAX);
  return false;
}

int HandledFileTable::Remember(std::u16string_view path, const Probe& probe, int32_t mode) {
  std::lock_guard<std::mutex> guard(lock_);
  const uint32_t now = clock_.TickCount();
  if (count_ >= kHandledFlushLevel) {
    records_.ScanInUse([&](Record& record, size_t) { return FreeLocked(record), true; });
    count_ = 0;
  }
  // Records past the short lifetime in a crowded table are freed in table order only while the
  // count stays above the crowded level, so which ones go depends on the order: a walk decides.
  if (count_ > kHandledCrowdedCount && oldest_ != kNoRecord &&
      now - records_.At(oldest_).lastTick > kShortHandledLifetimeMs) {
    return RememberByScan(path, probe, mode, now);
  }
  // Otherwise only the eight-hour lifetime applies, and it does not depend on the order.
  if (const auto found = byPath_.find(path); found != byPath_.end()) {
    Record& record = records_.At(found->second);
    if (now - record.lastTick <= kHandledLifetimeMs && SameFile(record, probe)) {
      FreeExpiredBelow(now, found->second);
      Stamp(record, now);
      return 0;
    }
  }
  FreeExpiredBelow(now, SIZE_MAX);
  // The same path with another file: its record gives way to the new one.
  if (const auto found = byPath_.find(path); found != byPath_.end()) {
    FreeLocked(records_.At(found->second));
  }
  return Insert(path, probe, mode, now, records_.LowestFree());
}

int HandledFileTable::RememberByScan(std::u16string_view path, const Probe& probe, int32_t mode,
                                     uint32_t now) {
  bool refreshed = false;
  const size_t lowestFree = records_.ScanInUse([&](Record& record, size_t) {
    const uint32_t age = now - record.lastTick;
    // The count tested is the current one: it falls as crowded records are freed.
    const bool expired = (count_ > kHandledCrowdedCount && age > kShortHandledLifetimeMs) ||
                         age > kHandledLifetimeMs;
    const bool samePath = !expired && record.path == path;
    if (samePath && SameFile(record, probe)) {
      Stamp(record, now);
      refreshed = true;
      return false;
    }
    if (expired || samePath) FreeLocked(record);
    return true;
  });
  if (refreshed) return 0;
  return Insert(path, probe, mode, now, lowestFree);
}

int HandledFileTable::Insert(std::u16string_view path, const Probe& probe, int32_t mode,
                             uint32_t now, size_t lowestFree) {
  Record* record = records_.Claim(lowestFree);
  if (record == nullptr) return 0;
  record->path.assign(path);
  record->size = probe.size;
  record->mode = mode;
  record->hasIdentity = probe.identity != nullptr;
  if (probe.identity != nullptr) record->identity = *probe.identity;
  record->lastTick = now;
  byPath_.emplace(record->path, static_cast<uint32_t>(records_.IndexOf(*record)));
  Append(*record);
  ++count_;
  return 1;
}

uint32_t HandledFileTable::Count() {
  std::lock_guard<std::mutex> guard(lock_);
  return count_;
}
