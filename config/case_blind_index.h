#pragma once
// A set of strings kept elsewhere (found again by their number) that tells whether a string is in
// it ignoring the case of ASCII letters, without a folded copy of them: the content list's
// duplicate test, on lists of tens of megabytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

class CaseBlindIndex {
 public:
  explicit CaseBlindIndex(size_t expected) {
    size_t slots = 16;
    while (slots < 2 * expected) slots *= 2;
    slots_.assign(slots, Slot{});
  }

  // Adds string `id` (the text given) unless one equal to it ignoring ASCII case is in: true
  // when added. `stored(n)` gives string n back.
  template <typename Stored>
  bool Insert(std::string_view text, uint32_t id, Stored&& stored) {
    const uint32_t hash = Hash(text);
    size_t mask = slots_.size() - 1;
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
      Slot& slot = slots_[at];
      if (slot.idPlusOne == 0) {
        slot = Slot{id + 1, hash};
        break;
      }
      if (slot.hash == hash && SameIgnoringCase(stored(slot.idPlusOne - 1), text)) return false;
    }
    if (++count_ * 2 > slots_.size()) Grow();
    return true;
  }

  static bool SameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i += 8) {
      if (FoldedWord(a, i) != FoldedWord(b, i)) return false;
    }
    return true;
  }

 private:
  struct Slot {
    uint32_t idPlusOne = 0;  // 0: free
    uint32_t hash = 0;
  };

  // The 8 bytes from `at` (zeros past the end) with A-Z made a-z, all at once: a byte gets 0x20
  // when its low seven bits lie in 0x41..0x5A and its top bit is clear.
  static uint64_t FoldedWord(std::string_view text, size_t at) {
    uint64_t x = 0;
    std::memcpy(&x, text.data() + at, text.size() - at < 8 ? text.size() - at : 8);
    constexpr uint64_t kLow = 0x7F7F7F7F7F7F7F7Full;
    constexpr uint64_t kTop = 0x8080808080808080ull;
    const uint64_t low = x & kLow;
    const uint64_t atLeastA = low + 0x3F3F3F3F3F3F3F3Full;
    const uint64_t beyondZ = low + 0x2525252525252525ull;
    return x | ((atLeastA & ~beyondZ & ~x & kTop) >> 2);
  }

  static uint32_t Hash(std::string_view text) {
    uint64_t h = text.size();
    for (size_t i = 0; i < text.size(); i += 8) {
      h = (h ^ FoldedWord(text, i)) * 0x9E3779B97F4A7C15ull;
      h ^= h >> 29;
    }
    h *= 0xBF58476D1CE4E5B9ull;
    return static_cast<uint32_t>(h ^ (h >> 32));
  }

  void Grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    const size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (slot.idPlusOne == 0) continue;
      size_t at = slot.hash & mask;
      while (slots_[at].idPlusOne != 0) at = (at + 1) & mask;
      slots_[at] = slot;
    }
  }

  std::vector<Slot> slots_;
  size_t count_ = 0;
};
