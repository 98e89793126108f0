#pragma once
// Removal of the cleaning patterns from a file's content.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "monitor/cleaning/literal_prefilter.h"
#include "monitor/cleaning/pattern_automaton.h"

// Patterns of 1 to 4,095 bytes are applied; empty and longer ones never are.
inline constexpr size_t kMaxAppliedPatternBytes = 4095;

// Removes the leftmost occurrence of the pattern, goes on searching with the bytes that followed
// it, and so on: occurrences never overlap, and bytes brought together by a removal are not
// matched again ("ab" from "aabb" leaves "ab", result 1). Returns the number removed; an empty
// pattern removes nothing.
int RemoveAllOccurrences(std::string* text, std::string_view pattern);

// The applied patterns of a content list, in list order, with one automaton over all of them.
class CleaningPatterns {
 public:
  explicit CleaningPatterns(const std::vector<std::string>& patterns,
                            uint32_t denseRows = PatternAutomaton::kDefaultDenseRows);
  // The same, emptying the list as it is taken over: a long list is then never held twice.
  explicit CleaningPatterns(std::vector<std::string>&& patterns,
                            uint32_t denseRows = PatternAutomaton::kDefaultDenseRows);

  // Number of patterns applied (of 1 to 4,095 bytes).
  size_t size() const { return begin_.size() - 1; }
  // Safe to call from several threads at once.
  bool ContainsAny(std::string_view text) const;

  // 0 with the text untouched when no pattern occurs. Otherwise RemoveAllOccurrences of each
  // pattern in list order, each on what the earlier ones left, summing their results; then, if
  // that left a pattern in the text (brought together by a removal), the remaining occurrences
  // are removed as PatternAutomaton::RemoveByStack does (the longest of the patterns ending at
  // one byte goes first), each counted. The result never holds a pattern.
  int32_t Clean(std::string* text) const;

 private:
  struct Block {
    std::string text;
    std::vector<uint32_t> begin;
  };
  CleaningPatterns(Block block, uint32_t denseRows);
  std::string_view Applied(size_t i) const {
    return std::string_view(text_).substr(begin_[i], begin_[i + 1] - begin_[i]);
  }
  std::vector<std::string_view> Views() const;

  // The applied patterns end to end, in list order (one block: a list of tens of megabytes
  // would cost a third more as one string each).
  std::string text_;
  std::vector<uint32_t> begin_;
  PatternAutomaton automaton_;
  LiteralPrefilter prefilter_;
};
