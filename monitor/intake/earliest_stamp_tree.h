#pragma once
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

// The change stamps of a record table in a minimum tree over the record indices, so that the
// lowest record changed at or before a given tick, and the earliest stamp of all, are found
// without visiting every record. Grows with the highest index set. Not locked.
class EarliestStampTree {
 public:
  static constexpr size_t kNone = std::numeric_limits<size_t>::max();

  void Set(size_t index, uint32_t tick) { Put(index, tick); }
  void Clear(size_t index) {
    if (index < leaves_) Put(index, kEmpty);
  }

  // The lowest index stamped at or before `tick`, or kNone.
  size_t FirstAtOrBefore(uint32_t tick) const {
    if (leaves_ == 0 || nodes_[1] > tick) return kNone;
    size_t node = 1;
    while (node < leaves_) node = nodes_[2 * node] <= tick ? 2 * node : 2 * node + 1;
    return node - leaves_;
  }

  // The earliest stamp; false when nothing is stamped.
  bool Earliest(uint32_t* tick) const {
    if (leaves_ == 0 || nodes_[1] == kEmpty) return false;
    *tick = static_cast<uint32_t>(nodes_[1]);
    return true;
  }

 private:
  static constexpr uint64_t kEmpty = std::numeric_limits<uint64_t>::max();

  void Put(size_t index, uint64_t value) {
    if (index >= leaves_) Grow(index + 1);
    size_t node = leaves_ + index;
    nodes_[node] = value;
    for (node /= 2; node > 0; node /= 2) {
      const uint64_t least = nodes_[2 * node] < nodes_[2 * node + 1] ? nodes_[2 * node]
                                                                      : nodes_[2 * node + 1];
      if (nodes_[node] == least) break;
      nodes_[node] = least;
    }
  }

  void Grow(size_t needed) {
    size_t leaves = leaves_ == 0 ? 64 : leaves_;
    while (leaves < needed) leaves *= 2;
    std::vector<uint64_t> nodes(2 * leaves, kEmpty);
    for (size_t i = 0; i < leaves_; ++i) nodes[leaves + i] = nodes_[leaves_ + i];
    for (size_t node = leaves - 1; node > 0; --node) {
      nodes[node] = nodes[2 * node] < nodes[2 * node + 1] ? nodes[2 * node] : nodes[2 * node + 1];
    }
    nodes_.swap(nodes);
    leaves_ = leaves;
  }

  size_t leaves_ = 0;
  std::vector<uint64_t> nodes_;  // 1 is the root; leaves from `leaves_` on
};
