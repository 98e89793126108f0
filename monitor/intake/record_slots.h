#pragma once
#include <cstddef>
#include <cstdint>

// The fixed record array both change tables are made of, with their one rule for free records:
// a record is in use when its `inUse` is 1; records at or beyond the high-water mark are all
// free, so a scan stops where the used part of the table ends; a new record takes the lowest
// free one. `Record` supplies `inUse` and a `Clear()` that lets go of its text. Not locked: each
// table calls it under its own lock.
template <typename Record, size_t N>
class RecordSlots {
 public:
  static constexpr size_t kNone = N;

  // Visits the records in use, lowest first, with their index, until `visit` returns false.
  // Returns the lowest free index the scan passed (a record `visit` freed counts), or kNone.
  template <typename Visit>
  size_t ScanInUse(Visit&& visit) {
    size_t lowestFree = kNone;
    for (size_t i = 0; i < highWater_; ++i) {
      Record& record = records_[i];
      if (record.inUse == 1) {
        if (!visit(record, i)) return lowestFree;
        if (record.inUse == 1) continue;
      }
      if (lowestFree == kNone) lowestFree = i;
    }
    return lowestFree;
  }

  // Takes the record at `lowestFree` (from a scan), or the first one above the used part when
  // the scan passed none; nullptr when every record is in use.
  Record* Claim(size_t lowestFree) {
    if (lowestFree == kNone) {
      if (highWater_ == N) return nullptr;
      lowestFree = highWater_;
    }
    if (lowestFree >= highWater_) highWater_ = lowestFree + 1;
    Record& record = records_[lowestFree];
    record.inUse = 1;
    return &record;
  }

  void Release(Record& record) {
    record.Clear();
    record.inUse = 0;
    if (static_cast<size_t>(&record - records_) + 1 == highWater_) {
      while (highWater_ > 0 && records_[highWater_ - 1].inUse != 1) --highWater_;
    }
  }

  size_t CountInUse() {
    size_t count = 0;
    ScanInUse([&](Record&, size_t) { return ++count, true; });
    return count;
  }

 private:
  Record records_[N];
  size_t highWater_ = 0;  // records at or beyond this index are free
};
