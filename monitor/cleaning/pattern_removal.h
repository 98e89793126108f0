#pragma once
// Removal of the cleaning patterns from a file's content.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/pattern_list.h"
#include "monitor/cleaning/matcher_choice.h"
#include "monitor/cleaning/pattern_automaton.h"
#include "monitor/cleaning/pattern_matcher.h"

// Patterns of 1 to 4,095 bytes are applied; empty and longer ones never are.
inline constexpr size_t kMaxAppliedPatternBytes = 4095;

// Removes the leftmost occurrence of the pattern, goes on searching with the bytes that followed
// it, and so on: occurrences never overlap, and bytes brought together by a removal are not
// matched again ("ab" from "aabb" leaves "ab", result 1). Returns the number removed; an empty
// pattern removes nothing.
int RemoveAllOccurrences(std::string* text, std::string_view pattern);

// The applied patterns of a content list, in list order, with one engine over all of them
// (ChooseMatcher's).
class CleaningPatterns {
 public:
  explicit CleaningPatterns(const std::vector<std::string>& patterns,
                            uint32_t denseRows = PatternAutomaton::kDefaultDenseRows,
                            AutomatonChoice choice = AutomatonChoice::kBySize);
  // The same, emptying the list as it is taken over: a long list is then never held twice.
  explicit CleaningPatterns(std::vector<std::string>&& patterns,
                            uint32_t denseRows = PatternAutomaton::kDefaultDenseRows,
                            AutomatonChoice choice = AutomatonChoice::kBySize);
  // The same, taking the list's buffer over (the list is left empty).
  explicit CleaningPatterns(PatternList&& patterns,
                            uint32_t denseRows = PatternAutomaton::kDefaultDenseRows,
                            AutomatonChoice choice = AutomatonChoice::kBySize);
  // The engine reads the patterns where they are.
  CleaningPatterns(const CleaningPatterns&) = delete;
  CleaningPatterns& operator=(const CleaningPatterns&) = delete;

  // Number of patterns applied (of 1 to 4,095 bytes).
  size_t size() const { return patterns_.size(); }
  // Safe to call from several threads at once.
  bool ContainsAny(std::string_view text) const { return matcher_->ContainsAny(text); }
  // The engine chosen for the list; its patterns are the applied ones, in list order.
  const PatternMatcher& Matcher() const { return *matcher_; }

  // 0 with the text untouched when no pattern occurs. Otherwise RemoveAllOccurrences of each
  // pattern in list order, each on what the earlier ones left, summing their results; then, if
  // that left a pattern in the text (brought together by a removal), the remaining occurrences
  // are removed by the engine's RemoveByStack (the longest of the patterns ending at one byte
  // goes first), each counted. The result never holds a pattern.
  int32_t Clean(std::string* text) const;

 private:
  std::string_view Applied(size_t i) const { return patterns_[i]; }

  // The applied patterns end to end, in list order.
  PatternList patterns_;
  std::unique_ptr<const PatternMatcher> matcher_;
};
