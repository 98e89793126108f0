/*
 * Walks the pattern automaton over a text to find, mark or remove matches. The scans share one
 * step that moves by Delta, which follows failure targets until some state takes the byte, and
 * then looks up the match record of the state reached. Stack removal moves instead by Goto for a
 * state's own children and hands a miss to tables over the inner states alone. Those tables are
 * built once, at the first removal, out of the arrays the constructor filled.
 */
#include "monitor/cleaning/chain_automaton.h"

#include <algorithm>
#include <cstring>

#include "monitor/cleaning/automaton_scan.h"

// A state's name is the offset just past its last byte, so text_[state] is the byte that would
// extend it. With "abc" at offset 10, the state for "a" is 11, and text_[11] == 'b' leads to 12.
uint32_t ChainAutomaton::Goto(uint32_t state, unsigned char byte) const {
  if (!marked_.Has(state)) return text_[state] == byte ? state + 1 : kNone;
  const uint32_t rank = marked_.Rank(state);
  // At the end of its owner the following byte belongs to other text or lies past the buffer, so
  // the flag has to be tested before the byte is read.
  if (!(flags_[rank] & kLast) && text_[state] == byte) return state + 1;
  const uint32_t begin = edgeBegin_[rank];
  const uint32_t count = edgeBegin_[rank + 1] - begin;
  if (count == 0) return kNone;
  const void* hit = std::memchr(edgeLabel_.data() + begin, byte, count);
  if (hit == nullptr) return kNone;
  return edgeTarget_[static_cast<const unsigned char*>(hit) - edgeLabel_.data()];
}

// Ends for every byte: each failure target is shallower than its state, and the root has an answer
// for all 256.
uint32_t ChainAutomaton::Delta(uint32_t state, unsigned char byte) const {
  for (;;) {
    if (state == 0) return root_[byte];
    if (!marked_.Has(state)) {
      if (text_[state] == byte) return state + 1;
      // Unmarked states are over three bytes deep, so the three bytes read back exist. The nested
      // Delta starts at most two deep and returns without failing further.
      state = DefaultFail(state);
      continue;
    }
    const uint32_t rank = marked_.Rank(state);
    const uint8_t flags = flags_[rank];
    // The table entry already includes this state's own child, so no edge needs looking at first.
    if (flags & kDepth1) return shallow_[text_[state - 1] << 8 | byte];
    if (!(flags & kLast) && text_[state] == byte) return state + 1;
    const uint32_t begin = edgeBegin_[rank];
    const uint32_t count = edgeBegin_[rank + 1] - begin;
    if (count != 0) {
      const void* hit = std::memchr(edgeLabel_.data() + begin, byte, count);
      if (hit != nullptr) {
        return edgeTarget_[static_cast<const unsigned char*>(hit) - edgeLabel_.data()];
      }
    }
    // Only after the own edges: the table knows two bytes and would miss a child three deep. For
    // "ab" then 'c' without a child "abc", it gives the state for "bc".
    if (flags & kDepth2) return shallow_[text_[state - 1] << 8 | byte];
    state = fail_[rank];
  }
}

// The returned step keeps a reference to onMatch, which must outlive the scan.
template <typename OnMatch>
auto ChainAutomaton::StepCalling(OnMatch& onMatch) const {
  return [this, &onMatch](uint32_t* state, unsigned char byte) __attribute__((always_inline)) {
    *state = Delta(*state, byte);
    const uint32_t record = MatchOf(*state);
    return record != kNone && onMatch(record);
  };
}

bool ChainAutomaton::ContainsAny(std::string_view text) const {
  if (!HasPatterns()) return false;
  const auto stop = [](uint32_t) { return true; };
  auto step = StepCalling(stop);
  return ScanInOrder(text, step);
}

// Marks already in `present` survive the resize, so calls over several texts add up.
void ChainAutomaton::MarkPresent(std::string_view text, std::vector<uint8_t>* present) const {
  present->resize(TerminalCount(), 0);
  if (!HasPatterns()) return;
  const auto mark = [&](uint32_t record) {
    matchRecords_.MarkEnding(record, present);
    return false;
  };
  auto step = StepCalling(mark);
  ScanInOrder(text, step);
}

std::optional<PatternMatch> ChainAutomaton::FindLeftmostLongest(std::string_view text,
                                                                size_t from) const {
  if (!HasPatterns()) return std::nullopt;
  return FindLeftmostLongestWith(text, from, maxLength_, matchRecords_,
                                 [&](auto& onMatch) { return StepCalling(onMatch); });
}

int32_t ChainAutomaton::RemoveByStack(std::string* text) const {
  if (!HasPatterns()) return 0;
  std::call_once(transitionsBuilt_, [this] { BuildStackTransitions(); });
  const auto innerOf = [&](uint32_t state) {
    return state == 0 ? 0 : innerOf_[marked_.Rank(state)];
  };
  const auto next = [&](uint32_t state, unsigned char byte) -> uint32_t {
    if (state == 0) return root_[byte];
    const uint32_t own = Goto(state, byte);
    if (own != kNone) return own;
    if (marked_.Has(state)) {
      const uint32_t rank = marked_.Rank(state);
      // Goto has already missed here. An inner state is looked up under its own number, any other
      // under its failure target's, which is always inner or the root.
      return transitions_->NextOfInner(
          innerOf_[rank] != kNone ? innerOf_[rank] : innerOf(fail_[rank]), byte);
    }
    return transitions_->NextOfInner(innerOf(DefaultFail(state)), byte);
  };
  const auto dropAt = [&](uint32_t state) -> uint32_t {
    const uint32_t record = MatchOf(state);
    return record == kNone ? 0 : matchRecords_.Drop(record);
  };
  return RemoveByStackWith(text, next, dropAt);
}

std::vector<uint32_t> ChainAutomaton::InnerLevels(uint32_t* deepest) const {
  const size_t marks = fail_.size();
  std::vector<uint32_t> level(marks, 0);  // 0: not inner or not yet known
  std::vector<uint32_t> chain;
  *deepest = 0;
  for (size_t rank = 0; rank < marks; ++rank) {
    if (!(flags_[rank] & kInner) || level[rank] != 0) continue;
    chain.clear();
    uint32_t at = static_cast<uint32_t>(rank);
    // Failure targets of inner states are inner (and marked) too.
    while (at != kNone && level[at] == 0) {
      // Climbs until the root or a state already numbered, so no state is numbered twice.
      chain.push_back(at);
      at = fail_[at] == 0 ? kNone : marked_.Rank(fail_[at]);
    }
    uint32_t length = at == kNone ? 0 : level[at];
    // Backwards, since the last one pushed is nearest the root: for A failing to B, B to C and C
    // to the root, C gets 1, B 2 and A 3.
    for (size_t link = chain.size(); link-- > 0;) level[chain[link]] = ++length;
    *deepest = std::max(*deepest, length);
  }
  return level;
}

// The inner states (the root and the failure targets) numbered each after its own failure
// target, by the length of its failure chain, and their edges, for FailTreeTransitions.
void ChainAutomaton::BuildStackTransitions() const {
  const size_t marks = fail_.size();
  uint32_t deepest = 0;
  std::vector<uint32_t> level = InnerLevels(&deepest);
  // A counting sort by level, counts kept one slot up. Levels 1, 1, 2 become starts 1 and 3 and a
  // total of 4, root included.
  std::vector<uint32_t> firstOfLevel(deepest + 2, 0);
  for (size_t rank = 0; rank < marks; ++rank) {
    if (level[rank] != 0) ++firstOfLevel[level[rank] + 1];
  }
  firstOfLevel[1] = 1;  // the root alone at level 0
  for (size_t at = 1; at + 1 < firstOfLevel.size(); ++at) firstOfLevel[at + 1] += firstOfLevel[at];
  innerOf_.assign(marks, kNone);
  std::vector<uint32_t> rankOfInner(firstOfLevel.back(), 0);
  for (size_t rank = 0; rank < marks; ++rank) {
    if (level[rank] == 0) continue;
    innerOf_[rank] = firstOfLevel[level[rank]]++;
    rankOfInner[innerOf_[rank]] = static_cast<uint32_t>(rank);
  }
  std::vector<uint32_t>().swap(level);
  // Ranks follow ascending names, so one pass over the names gives the way back from rank to name.
  std::vector<uint32_t> nameOfRank;
  nameOfRank.reserve(marks);
  for (uint32_t name = 1; name < bound_; ++name) {
    if (marked_.Has(name)) nameOfRank.push_back(name);
  }
  std::vector<uint32_t> parent(rankOfInner.size(), 0);
  std::vector<FailTreeTransitions::Edge> edges;
  for (unsigned byte = 0; byte < 256; ++byte) {
    if (root_[byte] != 0) edges.push_back({0, root_[byte], byte});
  }
  for (uint32_t inner = 1; inner < rankOfInner.size(); ++inner) {
    const uint32_t rank = rankOfInner[inner];
    // The failure target is one level lower, so a parent's number is always below its child's.
    parent[inner] = fail_[rank] == 0 ? 0 : innerOf_[marked_.Rank(fail_[rank])];
    const uint32_t name = nameOfRank[rank];
    if (!(flags_[rank] & kLast)) edges.push_back({inner, name + 1, text_[name]});
    for (uint32_t edge = edgeBegin_[rank]; edge < edgeBegin_[rank + 1]; ++edge) {
      edges.push_back({inner, edgeTarget_[edge], edgeLabel_[edge]});
    }
  }
  transitions_ = std::make_unique<FailTreeTransitions>(parent, std::move(edges));
}
