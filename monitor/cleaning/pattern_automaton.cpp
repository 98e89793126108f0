#include "monitor/cleaning/pattern_automaton.h"

#include <algorithm>
#include <cstring>

PatternAutomaton::PatternAutomaton(const std::vector<std::string_view>& patterns,
                                   uint32_t denseRows) {
  patternTerminal_.assign(patterns.size(), kNoTerminal);

  // Inserting the patterns in sorted order builds the trie by common prefixes alone, with no
  // child lookups, whatever the fan-out of a node.
  std::vector<uint32_t> order;
  for (uint32_t i = 0; i < patterns.size(); ++i) {
    if (!patterns[i].empty()) order.push_back(i);
  }
  std::sort(order.begin(), order.end(),
            [&](uint32_t a, uint32_t b) { return patterns[a] < patterns[b]; });

  struct Edge {
    uint32_t parent;
    uint32_t child;
    unsigned char label;
  };
  size_t bytes = 0;
  for (uint32_t index : order) bytes += patterns[index].size();
  std::vector<Edge> edges;
  edges.reserve(bytes);
  std::vector<uint32_t> ownLength(1, 0);
  ownLength.reserve(bytes + 1);
  std::vector<uint32_t> oldTerminal(patterns.size(), kNone);
  std::vector<uint32_t> path(1, 0);
  std::string_view previous;
  uint32_t nodes = 1;
  for (uint32_t index : order) {
    const std::string_view p = patterns[index];
    size_t common = 0;
    const size_t limit = std::min(previous.size(), p.size());
    while (common < limit && previous[common] == p[common]) ++common;
    path.resize(common + 1);
    for (size_t d = common; d < p.size(); ++d) {
      edges.push_back({path[d], nodes, static_cast<unsigned char>(p[d])});
      ownLength.push_back(0);
      path.push_back(nodes++);
    }
    ownLength[path[p.size()]] = static_cast<uint32_t>(p.size());
    maxLength_ = std::max(maxLength_, static_cast<uint32_t>(p.size()));
    oldTerminal[index] = path[p.size()];
    previous = p;
  }

  // Children grouped by parent (stable, so each group stays in label order).
  std::vector<uint32_t> oldBegin(nodes + 1, 0);
  for (const Edge& e : edges) ++oldBegin[e.parent + 1];
  for (uint32_t i = 0; i < nodes; ++i) oldBegin[i + 1] += oldBegin[i];
  std::vector<uint32_t> oldChild(edges.size());
  std::vector<unsigned char> oldLabel(edges.size());
  {
    std::vector<uint32_t> next(oldBegin.begin(), oldBegin.end() - 1);
    for (const Edge& e : edges) {
      oldChild[next[e.parent]] = e.child;
      oldLabel[next[e.parent]++] = e.label;
    }
  }
  edges.clear();
  edges.shrink_to_fit();

  // Breadth-first numbering: a state's failure target always has a smaller number, and the
  // shallow states that get full rows come first.
  std::vector<uint32_t> bfs;
  bfs.reserve(nodes);
  bfs.push_back(0);
  for (size_t i = 0; i < bfs.size(); ++i) {
    for (uint32_t k = oldBegin[bfs[i]]; k < oldBegin[bfs[i] + 1]; ++k) bfs.push_back(oldChild[k]);
  }
  std::vector<uint32_t> newId(nodes);
  for (uint32_t i = 0; i < nodes; ++i) newId[bfs[i]] = i;

  stateCount_ = nodes;
  edgeBegin_.assign(nodes + 1, 0);
  edgeLabel_.resize(oldChild.size());
  edgeTarget_.resize(oldChild.size());
  terminal_.assign(nodes, kNoTerminal);
  std::vector<uint32_t> length(nodes, 0);
  uint32_t at = 0;
  for (uint32_t s = 0; s < nodes; ++s) {
    const uint32_t old = bfs[s];
    edgeBegin_[s] = at;
    for (uint32_t k = oldBegin[old]; k < oldBegin[old + 1]; ++k, ++at) {
      edgeLabel_[at] = oldLabel[k];
      edgeTarget_[at] = newId[oldChild[k]];
    }
    length[s] = ownLength[old];
    if (length[s] != 0) terminal_[s] = static_cast<uint32_t>(terminalCount_++);
  }
  edgeBegin_[nodes] = at;
  for (size_t i = 0; i < patterns.size(); ++i) {
    if (oldTerminal[i] != kNone) patternTerminal_[i] = terminal_[newId[oldTerminal[i]]];
  }
  // The first numbering is done with: a long list's peak is set by what is alive together.
  for (std::vector<uint32_t>* done : {&oldBegin, &oldChild, &bfs, &newId, &ownLength, &oldTerminal}) {
    std::vector<uint32_t>().swap(*done);
  }
  std::vector<unsigned char>().swap(oldLabel);

  fail_.assign(nodes, 0);
  dropLength_.assign(nodes, 0);
  outputLink_.assign(nodes, kNone);
  denseCount_ = std::min(nodes, std::max(denseRows, 1u));
  dense_.assign(static_cast<size_t>(denseCount_) * 256, 0);
  for (uint32_t s = 0; s < nodes; ++s) {
    for (uint32_t k = edgeBegin_[s]; k < edgeBegin_[s + 1]; ++k) {
      const uint32_t v = edgeTarget_[k];
      const uint32_t f = s == 0 ? 0 : Delta(fail_[s], edgeLabel_[k]);
      fail_[v] = f;
      dropLength_[v] = length[v] != 0 ? length[v] : dropLength_[f];
      outputLink_[v] = terminal_[f] != kNoTerminal ? f : outputLink_[f];
    }
    if (s < denseCount_) {
      // Where a state has no edge it moves as its failure target does (the root stays).
      uint32_t* row = &dense_[static_cast<size_t>(s) * 256];
      if (s != 0) std::memcpy(row, &dense_[static_cast<size_t>(fail_[s]) * 256], 256 * 4);
      for (uint32_t k = edgeBegin_[s]; k < edgeBegin_[s + 1]; ++k) {
        const uint32_t t = edgeTarget_[k];
        row[edgeLabel_[k]] = t | (dropLength_[t] != 0 ? kMatchBit : 0);
      }
    }
  }
}

uint32_t PatternAutomaton::Goto(uint32_t state, unsigned char c) const {
  const uint32_t begin = edgeBegin_[state];
  const uint32_t count = edgeBegin_[state + 1] - begin;
  if (count == 1) return edgeLabel_[begin] == c ? edgeTarget_[begin] : kNone;
  const void* hit = std::memchr(edgeLabel_.data() + begin, c, count);
  if (hit == nullptr) return kNone;
  return edgeTarget_[static_cast<const unsigned char*>(hit) - edgeLabel_.data()];
}

uint32_t PatternAutomaton::Delta(uint32_t state, unsigned char c) const {
  while (state >= denseCount_) {
    const uint32_t t = Goto(state, c);
    if (t != kNone) return t;
    state = fail_[state];
  }
  return dense_[static_cast<size_t>(state) << 8 | c] & kStateMask;
}

// The text is cut into four pieces scanned side by side, so that four independent chains of
// table lookups overlap in the processor instead of one waiting on each lookup. Each piece after
// the first starts longest-pattern - 1 bytes early, so every occurrence lies whole in one piece;
// a scan started from the root only reports real occurrences, so the overlap reports nothing
// false. `onMatch` gets the state of every position where a pattern ends and returns true to stop.
template <typename OnMatch>
bool PatternAutomaton::Scan(std::string_view text, OnMatch&& onMatch) const {
  constexpr size_t kStreams = 4;
  const auto* const base = reinterpret_cast<const unsigned char*>(text.data());
  const size_t size = text.size();
  const uint32_t* const dense = dense_.data();
  const uint32_t denseCount = denseCount_;
  // Called from several places below; kept inline, it is the whole inner loop.
  const auto step = [&](uint32_t* state, unsigned char c) __attribute__((always_inline)) {
    if (*state < denseCount) {
      const uint32_t v = dense[static_cast<size_t>(*state) << 8 | c];
      *state = v & kStateMask;
      return (v & kMatchBit) != 0 && onMatch(*state);
    }
    *state = Delta(*state, c);
    return dropLength_[*state] != 0 && onMatch(*state);
  };

  const size_t overlap = maxLength_ - 1;
  // Four lanes from a few kilobytes on (most script files are that small), the overlap at most a
  // sixteenth of each lane's work.
  if (size / kStreams < 4 * overlap + 256) {
    uint32_t state = 0;
    for (size_t i = 0; i < size; ++i) {
      if (step(&state, base[i])) return true;
    }
    return false;
  }
  // Written out by hand so that the four states stay in registers.
  const unsigned char* from[kStreams];
  size_t length[kStreams];
  for (size_t k = 0; k < kStreams; ++k) {
    const size_t begin = k == 0 ? 0 : size * k / kStreams - overlap;
    from[k] = base + begin;
    length[k] = size * (k + 1) / kStreams - begin;
  }
  const size_t common = length[0];  // the shortest: it has no overlap
  const unsigned char* const p0 = from[0];
  const unsigned char* const p1 = from[1];
  const unsigned char* const p2 = from[2];
  const unsigned char* const p3 = from[3];
  uint32_t state[kStreams] = {};
  uint32_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  for (size_t i = 0; i < common; ++i) {
    if (step(&s0, p0[i]) || step(&s1, p1[i]) || step(&s2, p2[i]) || step(&s3, p3[i])) {
      return true;
    }
  }
  state[1] = s1;
  state[2] = s2;
  state[3] = s3;
  for (size_t k = 1; k < kStreams; ++k) {
    for (size_t i = common; i < length[k]; ++i) {
      if (step(&state[k], from[k][i])) return true;
    }
  }
  return false;
}

bool PatternAutomaton::ContainsAny(std::string_view text) const {
  if (!HasPatterns()) return false;
  return Scan(text, [](uint32_t) { return true; });
}

void PatternAutomaton::MarkPresent(std::string_view text, std::vector<uint8_t>* present) const {
  present->resize(terminalCount_, 0);
  if (!HasPatterns()) return;
  Scan(text, [&](uint32_t s) {
    // A marked end state had its whole output chain marked with it.
    for (uint32_t t = terminal_[s] != kNoTerminal ? s : outputLink_[s];
         t != kNone && !(*present)[terminal_[t]]; t = outputLink_[t]) {
      (*present)[terminal_[t]] = 1;
    }
    return false;
  });
}

int32_t PatternAutomaton::RemoveByStack(std::string* text) const {
  if (!HasPatterns()) return 0;
  if (stateCount_ > denseCount_) {
    std::call_once(transitionsBuilt_, [this] {
      transitions_ = std::make_unique<FailTreeTransitions>(
          stateCount_, fail_.data(), edgeBegin_.data(), edgeLabel_.data(), edgeTarget_.data());
    });
  }
  const auto step = [&](uint32_t state, unsigned char c) -> uint32_t {
    if (state < denseCount_) return dense_[static_cast<size_t>(state) << 8 | c] & kStateMask;
    const uint32_t t = Goto(state, c);
    return t != kNone ? t : transitions_->Next(state, c);
  };

  // Output and states in plain arrays: the output is never longer than the input.
  const size_t size = text->size();
  std::string out(size, '\0');
  std::vector<uint32_t> states(size);  // states[i]: state after out[0..i]
  size_t top = 0;
  int32_t removed = 0;
  uint32_t s = 0;
  for (size_t i = 0; i < size; ++i) {
    const char ch = (*text)[i];
    s = step(s, static_cast<unsigned char>(ch));
    if (const uint32_t drop = dropLength_[s]; drop != 0) {
      // The pattern is this byte and the drop - 1 output bytes before it.
      top -= drop - 1;
      s = top == 0 ? 0 : states[top - 1];
      ++removed;
    } else {
      out[top] = ch;
      states[top++] = s;
    }
  }
  out.resize(top);
  text->swap(out);
  return removed;
}
