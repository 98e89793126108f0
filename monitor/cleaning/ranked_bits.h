#pragma once
// A set of numbers below a bound that tells each member's rank (how many members are smaller) in
// constant time: the index of the member's entry in arrays kept for the members only. A bit a
// number and 4 bytes every 64. Filled either in ascending order (Add) or in any order (Mark,
// then CountMarks once before any rank is asked).
#include <cstddef>
#include <cstdint>
#include <vector>

class RankedBits {
 public:
  explicit RankedBits(uint32_t bound) : words_(bound / 64 + 1, 0), before_(bound / 64 + 1, 0) {}

  // Ascending. A member's rank may be asked as soon as it is added.
  void Add(uint32_t n) {
    const uint32_t word = n >> 6;
    while (filled_ <= word) before_[filled_++] = count_;
    words_[word] |= uint64_t{1} << (n & 63);
    ++count_;
  }
  void Mark(uint32_t n) { words_[n >> 6] |= uint64_t{1} << (n & 63); }
  void CountMarks() {
    count_ = 0;
    for (size_t w = 0; w < words_.size(); ++w) {
      before_[w] = count_;
      count_ += static_cast<uint32_t>(__builtin_popcountll(words_[w]));
    }
    filled_ = static_cast<uint32_t>(words_.size());
  }
  bool Has(uint32_t n) const { return (words_[n >> 6] >> (n & 63) & 1) != 0; }
  // Only for members.
  uint32_t Rank(uint32_t n) const {
    const uint64_t below = words_[n >> 6] & ((uint64_t{1} << (n & 63)) - 1);
    return before_[n >> 6] + static_cast<uint32_t>(__builtin_popcountll(below));
  }
  uint32_t Count() const { return count_; }

 private:
  std::vector<uint64_t> words_;
  std::vector<uint32_t> before_;  // per word: the members in the words before it
  uint32_t count_ = 0;
  uint32_t filled_ = 0;
};
