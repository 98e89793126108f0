#pragma once
// Aho-Corasick automaton over byte strings (every byte value allowed, 0x00 included).
//
// States are numbered breadth first. The first states (the shallow ones, where a scan of clean
// text spends nearly all its time) carry a complete 256-entry transition row; deeper states keep
// only their own edges and fall back along failure links. A content list may run to tens of
// megabytes of unshared text, a state for each byte, so a state costs about 7 bytes: its
// incoming label, its failure link and a share of the child ranges (the numbering makes each
// state's children one run of numbers); what only states where a pattern ends need is kept for
// those alone.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "monitor/cleaning/child_ranges.h"
#include "monitor/cleaning/fail_tree_transitions.h"
#include "monitor/cleaning/match_records.h"
#include "monitor/cleaning/pattern_matcher.h"
#include "monitor/cleaning/ranked_bits.h"

class PatternAutomaton final : public PatternMatcher {
 public:
  // Full rows for the first 256 states (256 KiB): a scan of clean text stays in the shallow part
  // of the trie, and more rows measured no faster on 1,000 injection strings.
  static constexpr uint32_t kDefaultDenseRows = 256;

  // Empty patterns are ignored (their terminal is kNoTerminal). `denseRows` (at least 1, the
  // root) caps the states with full rows; fewer rows save memory and cost speed only.
  explicit PatternAutomaton(const std::vector<std::string_view>& patterns,
                            uint32_t denseRows = kDefaultDenseRows);

  bool HasPatterns() const { return stateCount_ > 1; }
  // Index of the pattern's end state among all end states; duplicates share one.
  uint32_t TerminalOf(size_t pattern) const { return patternTerminal_[pattern]; }
  std::span<const uint32_t> Terminals() const override { return patternTerminal_; }
  size_t TerminalCount() const override { return matchRecords_.TerminalCount(); }
  uint32_t MaxLength() const override { return maxLength_; }

  bool ContainsAny(std::string_view text) const override;
  void MarkPresent(std::string_view text, std::vector<uint8_t>* present) const override;
  std::optional<PatternMatch> FindLeftmostLongest(std::string_view text,
                                                  size_t from) const override;
  // Appends the text to an output one byte at a time, remembering the state after each output
  // byte; when a pattern ends at the top of the output, it is dropped and the state before it
  // restored. Restoring an old deep state would let one failure chain be walked again and again,
  // so deep states move by FailTreeTransitions (built at the first call): the time is the text's
  // length times a logarithm, whatever the patterns.
  int32_t RemoveByStack(std::string* text) const override;

 private:
  static constexpr uint32_t kMatchBit = 0x80000000u;
  static constexpr uint32_t kStateMask = 0x7FFFFFFFu;
  static constexpr uint32_t kNone = UINT32_MAX;

  uint32_t Goto(uint32_t state, unsigned char c) const;  // kNone when no own edge
  uint32_t Delta(uint32_t state, unsigned char c) const;
  // The scans' step (automaton_scan.h): onMatch(record) where a pattern ends.
  template <typename OnMatch>
  auto StepCalling(OnMatch& onMatch) const;
  // Longest pattern ending in the state, 0 for none.
  uint32_t DropLength(uint32_t state) const {
    return matches_.Has(state) ? matchRecords_.Drop(matches_.Rank(state)) : 0;
  }

  uint32_t stateCount_ = 1;
  uint32_t denseCount_ = 0;
  uint32_t maxLength_ = 1;
  std::vector<uint32_t> dense_;  // denseCount_ x 256, target | kMatchBit when it ends a pattern
  std::vector<unsigned char> label_;  // per state: the byte of the edge into it
  ChildRanges children_;
  std::vector<uint32_t> fail_;
  // The states where some pattern ends, and their match records by rank.
  RankedBits matches_{0};
  MatchRecords matchRecords_;
  std::vector<uint32_t> patternTerminal_;
  mutable std::once_flag transitionsBuilt_;
  mutable std::unique_ptr<FailTreeTransitions> transitions_;
};
