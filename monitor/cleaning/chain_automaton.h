#pragma once
// The Aho-Corasick automaton of PatternAutomaton (same matches, same removals) for lists of tens
// of megabytes, where nearly every byte of the list is a trie state of its own and even 7 bytes a
// state are several times the list.
//
// A state is named by the byte of the pattern text where it ends: the first pattern (in sorted
// order) that reaches it owns it, and a state of a chain of unshared text has one child, the
// next byte of that text, and costs nothing of its own. Only marked states carry a record (their
// failure target, their matches, their further children): the states of depth 1 to 3, branches,
// pattern ends, states where a pattern ends at a suffix, failure targets, and the states whose
// failure target is not the one their last three bytes give when run from the root. That is the
// failure target of every state whose own is at most three bytes deep (the longest suffix in the
// trie is then one of the last three bytes), and in a long list of unrelated text nearly all of
// them are.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "monitor/cleaning/fail_tree_transitions.h"
#include "monitor/cleaning/match_records.h"
#include "monitor/cleaning/pattern_matcher.h"
#include "monitor/cleaning/ranked_bits.h"

class ChainBuildRecords;

class ChainAutomaton final : public PatternMatcher {
 public:
  // `patterns` all lie in the `textBytes` bytes from `text` (below 2 GiB), which must stay as
  // they are for as long as this object does. Empty patterns are ignored.
  ChainAutomaton(const char* text, size_t textBytes, const std::vector<std::string_view>& patterns);

  bool HasPatterns() const { return hasPatterns_; }
  uint32_t TerminalOf(size_t pattern) const { return patternTerminal_[pattern]; }
  std::span<const uint32_t> Terminals() const override { return patternTerminal_; }
  size_t TerminalCount() const override { return matchRecords_.TerminalCount(); }
  uint32_t MaxLength() const override { return maxLength_; }
  bool ContainsAny(std::string_view text) const override;
  void MarkPresent(std::string_view text, std::vector<uint8_t>* present) const override;
  std::optional<PatternMatch> FindLeftmostLongest(std::string_view text,
                                                  size_t from) const override;
  int32_t RemoveByStack(std::string* text) const override;

 private:
  static constexpr uint32_t kNone = UINT32_MAX;
  static constexpr int kShallow = 3;  // depth of the states whose records are always kept
  static constexpr uint8_t kLast = 1;   // the last byte of its owner: no next-byte child
  static constexpr uint8_t kInner = 2;  // some state's failure target
  // One or two bytes deep: where it has no own edge, it moves as its last byte does from the
  // root (one byte deep: always), which the two-byte table tells at once.
  static constexpr uint8_t kDepth1 = 4;
  static constexpr uint8_t kDepth2 = 8;

  class Builder;  // the construction, phase by phase (chain_automaton_build.cpp)
  // Delta from the records made so far; `twoByteTableMade`: shallow_ is filled.
  uint32_t DeltaWhileBuilding(ChainBuildRecords& records, bool twoByteTableMade, uint32_t state,
                              unsigned char byte) const;

  uint32_t Delta(uint32_t state, unsigned char byte) const;
  // Own child on `byte` (the next one or a further child), kNone for none; not for the root.
  uint32_t Goto(uint32_t state, unsigned char byte) const;
  // The failure target of an unmarked state: what its last three bytes give from the root.
  uint32_t DefaultFail(uint32_t state) const {
    return Delta(shallow_[text_[state - 3] << 8 | text_[state - 2]], text_[state - 1]);
  }
  uint32_t MatchOf(uint32_t state) const {
    return state != 0 && marked_.Has(state) ? match_[marked_.Rank(state)] : kNone;
  }
  // The scans' step (automaton_scan.h): onMatch(record) where a pattern ends.
  template <typename OnMatch>
  auto StepCalling(OnMatch& onMatch) const;
  // For the stack pass: innerOf_ and transitions_.
  void BuildStackTransitions() const;
  // By mark rank: the number of states on each inner state's failure chain, itself included and
  // the root not; 0 for the states that are not inner.
  std::vector<uint32_t> InnerLevels(uint32_t* deepest) const;

  const unsigned char* text_;
  bool hasPatterns_ = false;
  uint32_t maxLength_ = 1;
  uint32_t root_[256] = {};                 // the root's transitions
  std::vector<uint32_t> shallow_;           // 65,536: the state after two bytes from the root
  uint32_t bound_ = 1;                      // state names are below it
  RankedBits marked_{0};                    // over state names
  std::vector<uint32_t> fail_;              // by mark rank
  std::vector<uint32_t> match_;             // by mark rank: its match record, or kNone
  std::vector<uint8_t> flags_;              // by mark rank
  std::vector<uint32_t> edgeBegin_;         // by mark rank (and one more): its further children
  std::vector<unsigned char> edgeLabel_;
  std::vector<uint32_t> edgeTarget_;
  // By match record (states where some pattern ends, as in PatternAutomaton).
  MatchRecords matchRecords_;
  std::vector<uint32_t> patternTerminal_;
  mutable std::once_flag transitionsBuilt_;
  mutable std::vector<uint32_t> innerOf_;  // by mark rank: inner number, or kNone
  mutable std::unique_ptr<FailTreeTransitions> transitions_;
};
