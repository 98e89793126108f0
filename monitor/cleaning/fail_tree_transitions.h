#pragma once
// Every transition of an Aho-Corasick automaton in logarithmic time and linear memory, with no
// full table. From state s on byte c the automaton goes to the c-child of the nearest state on
// s's failure chain (s included) that has a c-edge. The failure links form a tree; numbered in
// depth-first order, each state's subtree is one interval, so "nearest such state" is the
// innermost of the nested intervals of c-edged states that holds s's number: one binary search
// among the places where that innermost interval changes. Walking the chain instead costs its
// length, which self-overlapping patterns make thousands of states.
//
// Only states that are some state's failure target (the inner nodes of that tree) take part: a
// leaf is asked only for bytes it has no edge for, so it moves as its failure target does. In a
// long list of unrelated patterns nearly every deep state is a leaf, and the tables stay small.
#include <cstdint>
#include <vector>

#include "monitor/cleaning/child_ranges.h"
#include "monitor/cleaning/ranked_bits.h"

class FailTreeTransitions {
 public:
  // States are numbered so that every failure target is smaller than its state (breadth first);
  // state 0 is the root. The children of state s are the states of `children`, each with the
  // byte of its edge in `label`. `fail` is used for as long as this object is.
  FailTreeTransitions(uint32_t stateCount, const uint32_t* fail, const ChildRanges& children,
                      const unsigned char* label);

  // An edge of an inner state, by its inner number.
  struct Edge {
    uint32_t inner;
    uint32_t target;
    uint32_t label;
  };
  // The inner states alone, numbered 0 (the root) to parent.size() - 1 so that each one's
  // failure target, parent[i], comes before it; `edges` are all their edges, in any order.
  FailTreeTransitions(const std::vector<uint32_t>& parent, std::vector<Edge> edges);

  // Only with the first constructor.
  uint32_t Next(uint32_t state, unsigned char c) const {
    return NextOfInner(inner_.Rank(inner_.Has(state) ? state : fail_[state]), c);
  }
  // The target of inner state `inner` (or of a leaf whose failure target it is) on `c`.
  uint32_t NextOfInner(uint32_t inner, unsigned char c) const;

 private:
  void Build(const std::vector<uint32_t>& parent, std::vector<Edge> edges);

  const uint32_t* fail_ = nullptr;
  RankedBits inner_{0};              // the failure targets
  std::vector<uint32_t> enter_;      // per inner state, by rank: its number in depth-first order
  std::vector<uint32_t> byteBegin_;  // 257: each byte's range in change_ and target_
  std::vector<uint32_t> change_;     // ascending: where the innermost c-edged interval changes
  std::vector<uint32_t> target_;     // from there on: the c-child, or 0 (the root) outside all
};
