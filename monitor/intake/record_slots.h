#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <queue>
#include <vector>

// The fixed record table both change tables are made of, with their one rule for free records:
// a record is in use when its `inUse` is 1; records at or beyond the high-water mark are all
// free, so a scan stops where the used part of the table ends; a new record takes the lowest
// free one. `Record` supplies `inUse` and a `Clear()` that lets go of its text. Not locked: each
// table calls it under its own lock.
//
// The table holds at most N records, but only those up to the highest ever used exist: a
// Monitor that handles a few files never builds, clears or touches the rest.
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

  // The lowest free index below the high-water mark, or kNone: what a whole scan would return,
  // without the scan.
  size_t LowestFree() {
    while (!freed_.empty()) {
      const size_t top = freed_.top();
      if (top < highWater_ && records_[top].inUse != 1) return top;
      // Taken again since, or above the used part now: either way no longer a free record here.
      freed_.pop();
    }
    return kNone;
  }

  // Takes the record at `lowestFree` (from a scan or LowestFree), or the first one above the
  // used part when there is none; nullptr when every record is in use.
  Record* Claim(size_t lowestFree) {
    if (lowestFree == kNone) {
      if (highWater_ == N) return nullptr;
      lowestFree = highWater_;
    }
    if (lowestFree >= records_.size()) {
      // Grown by doubling, as a vector would, but never past the table's size.
      if (lowestFree >= records_.capacity()) {
        records_.reserve(std::min(N, std::max<size_t>(16, records_.capacity() * 2)));
      }
      records_.resize(lowestFree + 1);
    }
    if (lowestFree >= highWater_) highWater_ = lowestFree + 1;
    Record& record = records_[lowestFree];
    record.inUse = 1;
    ++inUse_;
    return &record;
  }

  void Release(Record& record) {
    record.Clear();
    record.inUse = 0;
    --inUse_;
    const size_t index = IndexOf(record);
    if (index + 1 == highWater_) {
      while (highWater_ > 0 && records_[highWater_ - 1].inUse != 1) --highWater_;
    } else {
      freed_.push(index);
    }
  }

  Record& At(size_t index) { return records_[index]; }
  size_t IndexOf(const Record& record) const {
    return static_cast<size_t>(&record - records_.data());
  }
  size_t CountInUse() const { return inUse_; }

 private:
  std::vector<Record> records_;  // grows to the highest record used, never beyond N
  size_t highWater_ = 0;         // records at or beyond this index are free
  size_t inUse_ = 0;
  // Indices freed below the high-water mark, lowest on top; stale ones are dropped when seen.
  std::priority_queue<size_t, std::vector<size_t>, std::greater<size_t>> freed_;
};
