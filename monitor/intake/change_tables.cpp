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

void ChangeEventTable::QueueChangeEvent(std::u16string_view path) {
  std::lock_guard<std::mutex> guard(lock_);
  // One reading serves the whole scan: the system tick costs tens of nanoseconds per reading
  // here, which made a full table's scan several times slower, and it hardly moves meanwhile.
  const uint32_t now = clock_.TickCount();
  bool merged = false;
  const size_t lowestFree = records_.ScanInUse([&](Record& record, size_t) {
    if (record.lastTick > now) record.lastTick = now;  // the tick wrapped
    if (SamePath(record.path, path)) {
      record.lastTick = now;
      merged = true;
      return false;
    }
    return true;
  });
  if (merged) return;
  Record* record = records_.Claim(lowestFree);
  if (record == nullptr) {
    if (overflowPaths_.emplace(path).second) overflow_.emplace_back(path);
    return;
  }
  record->path.assign(path);
  record->lastTick = now;
}

bool ChangeEventTable::TakeDueChangeEvent(uint32_t quietMs, std::u16string* path) {
  std::lock_guard<std::mutex> guard(lock_);
  const uint32_t now = clock_.TickCount();
  bool taken = false;
  records_.ScanInUse([&](Record& record, size_t index) {
    if (record.lastTick > now) record.lastTick = now;
    if (now - record.lastTick < quietMs) return true;
    if (path != nullptr) *path = std::move(record.path);
    records_.Release(record);
    taken = true;
    if (!overflow_.empty()) {
      // The path held aside longest takes the record just freed and starts its quiet period.
      overflowPaths_.erase(overflow_.front());
      Record* next = records_.Claim(index);
      next->path = std::move(overflow_.front());
      next->lastTick = now;
      overflow_.pop_front();
    }
    return false;
  });
  return taken;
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

void HandledFileTable::FreeLocked(Record& record) {
  records_.Release(record);
  if (count_ > 0) --count_;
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
  bool hit = false;
  records_.ScanInUse([&](Record& record, size_t) {
    if (now - record.lastTick > kHandledLifetimeMs) {
      FreeLocked(record);
      return true;
    }
    if (SamePath(record.path, path) && SameFile(record, probe)) {
      record.lastTick = now;
      hit = true;
      return false;
    }
    return true;
  });
  return hit;
}

int HandledFileTable::Remember(std::u16string_view path, const Probe& probe, int32_t mode) {
  std::lock_guard<std::mutex> guard(lock_);
  const uint32_t now = clock_.TickCount();
  if (count_ >= kHandledFlushLevel) {
    records_.ScanInUse([&](Record& record, size_t) { return FreeLocked(record), true; });
    count_ = 0;
  }
  bool refreshed = false;
  const size_t lowestFree = records_.ScanInUse([&](Record& record, size_t) {
    const uint32_t age = now - record.lastTick;
    // The count tested is the current one: it falls as crowded records are freed.
    const bool expired = (count_ > kHandledCrowdedCount && age > kShortHandledLifetimeMs) ||
                         age > kHandledLifetimeMs;
    const bool samePath = !expired && SamePath(record.path, path);
    if (samePath && SameFile(record, probe)) {
      record.lastTick = now;
      refreshed = true;
      return false;
    }
    if (expired || samePath) FreeLocked(record);
    return true;
  });
  if (refreshed) return 0;
  Record* record = records_.Claim(lowestFree);
  if (record == nullptr) return 0;
  record->path.assign(path);
  record->size = probe.size;
  record->lastTick = now;
  record->mode = mode;
  record->hasIdentity = probe.identity != nullptr;
  if (probe.identity != nullptr) record->identity = *probe.identity;
  ++count_;
  return 1;
}

uint32_t HandledFileTable::Count() {
  std::lock_guard<std::mutex> guard(lock_);
  return count_;
}
