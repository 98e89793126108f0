#include "monitor/cleaning/pattern_automaton.h"

#include <algorithm>
#include <cstring>

#include "monitor/cleaning/automaton_scan.h"

PatternAutomaton::PatternAutomaton(const std::vector<std::string_view>& patterns,
                                   uint32_t denseRows) {
  patternTerminal_.assign(patterns.size(), kNoTerminal);

  std::vector<uint32_t> order;
  for (uint32_t i = 0; i < patterns.size(); ++i) {
    if (!patterns[i].empty()) order.push_back(i);
  }
  std::sort(order.begin(), order.end(),
            [&](uint32_t a, uint32_t b) { return patterns[a] < patterns[b]; });
  // In sorted order a pattern shares its first `shared` bytes with the one before it and brings
  // a new state for each of its further bytes.
  std::vector<uint32_t> shared(order.size(), 0);
  size_t states = 1;
  for (size_t a = 0; a < order.size(); ++a) {
    const std::string_view p = patterns[order[a]];
    if (a > 0) {
      const std::string_view previous = patterns[order[a - 1]];
      const size_t limit = std::min(previous.size(), p.size());
      size_t common = 0;
      while (common < limit && previous[common] == p[common]) ++common;
      shared[a] = static_cast<uint32_t>(common);
    }
    states += p.size() - shared[a];
    maxLength_ = std::max(maxLength_, static_cast<uint32_t>(p.size()));
  }
  stateCount_ = static_cast<uint32_t>(states);

  // Depth by depth: the states of depth d are the distinct d-byte beginnings of the patterns in
  // sorted order, which numbers them breadth first with children in label order, with no child
  // lookups and nothing kept per state beyond what the automaton keeps.
  label_.assign(stateCount_, 0);
  children_.Reserve(stateCount_);
  std::vector<bool> ends(stateCount_, false);
  std::vector<uint32_t> depthStart{0, 1};  // the first state of each depth
  {
    std::vector<uint32_t> node(order.size(), 0);  // per sorted pattern: its state at depth d
    std::vector<uint32_t> active(order.size());   // the patterns at least d bytes long
    for (uint32_t a = 0; a < active.size(); ++a) active[a] = a;
    uint32_t next = 1;
    for (size_t d = 1; !active.empty(); ++d) {
      size_t kept = 0;
      for (const uint32_t a : active) {
        const std::string_view p = patterns[order[a]];
        if (shared[a] < d) {
          children_.AddChild(node[a], next);
          label_[next] = static_cast<unsigned char>(p[d - 1]);
          node[a] = next++;
        } else {
          node[a] = node[a - 1];  // the one before is at least d long: it was just placed
        }
        if (p.size() == d) {
          ends[node[a]] = true;
          patternTerminal_[order[a]] = node[a];  // the end-state index follows below
        } else {
          active[kept++] = a;
        }
      }
      active.resize(kept);
      depthStart.push_back(next);
    }
  }
  children_.Finish(stateCount_);
  std::vector<uint32_t>().swap(order);
  std::vector<uint32_t>().swap(shared);

  fail_.assign(stateCount_, 0);
  matches_ = RankedBits(stateCount_);
  denseCount_ = std::min(stateCount_, std::max(denseRows, 1u));
  dense_.assign(static_cast<size_t>(denseCount_) * 256, 0);
  uint32_t depth = 0;  // of s
  for (uint32_t s = 0; s < stateCount_; ++s) {
    while (s >= depthStart[depth + 1]) ++depth;
    const uint32_t end = children_.Begin(s + 1);
    for (uint32_t v = children_.Begin(s); v < end; ++v) {
      // A failure target is shallower, so it was placed (and its matches settled) before.
      const uint32_t f = s == 0 ? 0 : Delta(fail_[s], label_[v]);
      fail_[v] = f;
      const uint32_t below = matches_.Has(f) ? matches_.Rank(f) : kNone;
      if (!ends[v] && below == kNone) continue;
      matches_.Add(v);
      matchRecords_.Add(ends[v], depth + 1, below);
    }
    if (s < denseCount_) {
      // Where a state has no edge it moves as its failure target does (the root stays).
      uint32_t* row = &dense_[static_cast<size_t>(s) * 256];
      if (s != 0) std::memcpy(row, &dense_[static_cast<size_t>(fail_[s]) * 256], 256 * 4);
      for (uint32_t v = children_.Begin(s); v < end; ++v) {
        row[label_[v]] = v | (matches_.Has(v) ? kMatchBit : 0);
      }
    }
  }
  for (uint32_t& terminal : patternTerminal_) {
    if (terminal != kNoTerminal) terminal = matchRecords_.Terminal(matches_.Rank(terminal));
  }
  matchRecords_.ShrinkToFit();
}

uint32_t PatternAutomaton::Goto(uint32_t state, unsigned char c) const {
  const uint32_t begin = children_.Begin(state);
  const uint32_t count = children_.Begin(state + 1) - begin;
  if (count == 1) return label_[begin] == c ? begin : kNone;
  const void* hit = std::memchr(label_.data() + begin, c, count);
  if (hit == nullptr) return kNone;
  return static_cast<uint32_t>(static_cast<const unsigned char*>(hit) - label_.data());
}

uint32_t PatternAutomaton::Delta(uint32_t state, unsigned char c) const {
  while (state >= denseCount_) {
    const uint32_t t = Goto(state, c);
    if (t != kNone) return t;
    state = fail_[state];
  }
  return dense_[static_cast<size_t>(state) << 8 | c] & kStateMask;
}

// Kept inline in every loop: it is the whole inner loop, and the row table's place and size
// stay in registers.
template <typename OnMatch>
auto PatternAutomaton::StepCalling(OnMatch& onMatch) const {
  return [this, dense = dense_.data(), denseCount = denseCount_, &onMatch](
             uint32_t* state, unsigned char c) __attribute__((always_inline)) {
    if (*state < denseCount) {
      const uint32_t v = dense[static_cast<size_t>(*state) << 8 | c];
      *state = v & kStateMask;
      return (v & kMatchBit) != 0 && onMatch(matches_.Rank(*state));
    }
    *state = Delta(*state, c);
    return matches_.Has(*state) && onMatch(matches_.Rank(*state));
  };
}

bool PatternAutomaton::ContainsAny(std::string_view text) const {
  if (!HasPatterns()) return false;
  const auto stop = [](uint32_t) { return true; };
  auto step = StepCalling(stop);
  return ScanInFourLanes(text, maxLength_ - 1, step);
}

void PatternAutomaton::MarkPresent(std::string_view text, std::vector<uint8_t>* present) const {
  present->resize(TerminalCount(), 0);
  if (!HasPatterns()) return;
  const auto mark = [&](uint32_t record) {
    matchRecords_.MarkEnding(record, present);
    return false;
  };
  auto step = StepCalling(mark);
  ScanInFourLanes(text, maxLength_ - 1, step);
}

std::optional<PatternMatch> PatternAutomaton::FindLeftmostLongest(std::string_view text,
                                                                  size_t from) const {
  if (!HasPatterns()) return std::nullopt;
  return FindLeftmostLongestWith(text, from, maxLength_, matchRecords_,
                                 [&](auto& onMatch) { return StepCalling(onMatch); });
}

int32_t PatternAutomaton::RemoveByStack(std::string* text) const {
  if (!HasPatterns()) return 0;
  if (stateCount_ > denseCount_) {
    std::call_once(transitionsBuilt_, [this] {
      transitions_ = std::make_unique<FailTreeTransitions>(stateCount_, fail_.data(), children_,
                                                           label_.data());
    });
  }
  const auto next = [&](uint32_t state, unsigned char c) -> uint32_t {
    if (state < denseCount_) return dense_[static_cast<size_t>(state) << 8 | c] & kStateMask;
    const uint32_t t = Goto(state, c);
    return t != kNone ? t : transitions_->Next(state, c);
  };
  return RemoveByStackWith(text, next, [&](uint32_t state) { return DropLength(state); });
}
