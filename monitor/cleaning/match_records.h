#pragma once
// What an Aho-Corasick automaton keeps for the states where some pattern ends (one ends at the
// state itself or at one of its suffixes), the same for both automata: for each, by the index
// given when it was added, the longest pattern ending there, the state's own terminal (or
// kNoTerminal) and the nearest proper suffix that has a terminal (or kNone). A state is added
// after all its suffixes, as a breadth-first build places them.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "monitor/cleaning/pattern_matcher.h"

class MatchRecords {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;

  // A state `depth` bytes deep: `ownEnd` when a pattern ends at it, `below` the record of its
  // nearest proper suffix that has one (kNone for none). Returns its index.
  uint32_t Add(bool ownEnd, uint32_t depth, uint32_t below) {
    drop_.push_back(ownEnd ? depth : drop_[below]);
    terminal_.push_back(ownEnd ? static_cast<uint32_t>(terminalCount_++)
                               : PatternMatcher::kNoTerminal);
    output_.push_back(below == kNone                                       ? kNone
                      : terminal_[below] != PatternMatcher::kNoTerminal ? below
                                                                          : output_[below]);
    return static_cast<uint32_t>(drop_.size() - 1);
  }
  void ShrinkToFit() {
    drop_.shrink_to_fit();
    terminal_.shrink_to_fit();
    output_.shrink_to_fit();
  }

  size_t Count() const { return drop_.size(); }
  size_t TerminalCount() const { return terminalCount_; }
  // The longest pattern ending in the state.
  uint32_t Drop(uint32_t record) const { return drop_[record]; }
  // The state's own terminal, kNoTerminal when only its suffixes end patterns.
  uint32_t Terminal(uint32_t record) const { return terminal_[record]; }
  // The terminal of the longest pattern ending in the state.
  uint32_t LongestTerminal(uint32_t record) const {
    return terminal_[record] != PatternMatcher::kNoTerminal ? terminal_[record]
                                                            : terminal_[output_[record]];
  }
  // Marks the terminals of every pattern ending in the state. A marked terminal had the rest of
  // its chain marked with it, so the walk stops there.
  void MarkEnding(uint32_t record, std::vector<uint8_t>* present) const {
    for (uint32_t t = terminal_[record] != PatternMatcher::kNoTerminal ? record : output_[record];
         t != kNone && !(*present)[terminal_[t]]; t = output_[t]) {
      (*present)[terminal_[t]] = 1;
    }
  }

 private:
  std::vector<uint32_t> drop_;
  std::vector<uint32_t> terminal_;
  std::vector<uint32_t> output_;
  size_t terminalCount_ = 0;
};
