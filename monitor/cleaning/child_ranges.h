#pragma once
// The children of every state of a trie numbered breadth first, children in label order: a
// state's children have consecutive numbers, and the runs follow one another in the order of
// their parents. One ascending sequence, each state's first child, describes them all; it is
// kept as a 32-bit base every 64 states and a 16-bit offset each (64 states have at most
// 64 x 256 children), 2.1 bytes a state instead of the 8 of a begin and a target per edge.
#include <cstddef>
#include <cstdint>
#include <vector>

class ChildRanges {
 public:
  // Called with ascending parents (and ascending children) as the trie is numbered.
  void AddChild(uint32_t parent, uint32_t child) {
    while (written_ <= parent) Append(child);
  }
  // After the last child: `stateCount` states in all.
  void Finish(uint32_t stateCount) {
    while (written_ <= stateCount) Append(stateCount);
    base_.shrink_to_fit();
    offset_.shrink_to_fit();
  }
  void Reserve(uint32_t stateCount) {
    offset_.reserve(static_cast<size_t>(stateCount) + 1);
    base_.reserve(stateCount / 64 + 1);
  }

  // The children of s are [Begin(s), Begin(s + 1)).
  uint32_t Begin(uint32_t s) const { return base_[s >> 6] + offset_[s]; }

 private:
  void Append(uint32_t first) {
    if ((written_ & 63) == 0) base_.push_back(first);
    offset_.push_back(static_cast<uint16_t>(first - base_.back()));
    ++written_;
  }

  std::vector<uint32_t> base_;
  std::vector<uint16_t> offset_;
  uint32_t written_ = 0;
};
