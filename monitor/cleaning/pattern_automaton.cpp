#include "monitor/cleaning/pattern_automaton.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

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
  std::vector<Edge> edges;
  std::vector<uint32_t> ownLength(1, 0);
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
      uint32_t* row = &dense_[static_cast<size_t>(s) * 256];
      const uint32_t* failRow = &dense_[static_cast<size_t>(fail_[s]) * 256];
      for (unsigned c = 0; c < 256; ++c) {
        uint32_t t = Goto(s, static_cast<unsigned char>(c));
        if (t == kNone) t = s == 0 ? 0 : failRow[c] & kStateMask;
        row[c] = t | (dropLength_[t] != 0 ? kMatchBit : 0);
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

bool PatternAutomaton::ContainsAny(std::string_view text) const {
  if (!HasPatterns()) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  const uint32_t* const dense = dense_.data();
  const uint32_t denseCount = denseCount_;
  uint32_t s = 0;
  while (p != end) {
    if (s < denseCount) {
      const uint32_t v = dense[static_cast<size_t>(s) << 8 | *p++];
      if (v & kMatchBit) return true;
      s = v;
    } else {
      s = Delta(s, *p++);
      if (dropLength_[s] != 0) return true;
    }
  }
  return false;
}

bool PatternAutomaton::FindPresent(std::string_view text, std::vector<uint8_t>* present) const {
  present->assign(terminalCount_, 0);
  bool any = false;
  uint32_t s = 0;
  for (const char ch : text) {
    s = Delta(s, static_cast<unsigned char>(ch));
    if (dropLength_[s] == 0) continue;
    any = true;
    // A marked end state had its whole output chain marked with it.
    for (uint32_t t = terminal_[s] != kNoTerminal ? s : outputLink_[s];
         t != kNone && !(*present)[terminal_[t]]; t = outputLink_[t]) {
      (*present)[terminal_[t]] = 1;
    }
  }
  return any;
}

int32_t PatternAutomaton::RemoveByStack(std::string* text) const {
  if (!HasPatterns()) return 0;
  std::unordered_map<uint64_t, uint32_t> memo;
  std::vector<uint32_t> pending;
  const auto key = [](uint32_t state, unsigned char c) {
    return static_cast<uint64_t>(state) << 8 | c;
  };
  const auto step = [&](uint32_t state, unsigned char c) -> uint32_t {
    if (state < denseCount_) return dense_[static_cast<size_t>(state) << 8 | c] & kStateMask;
    uint32_t t = Goto(state, c);
    if (t != kNone) return t;
    if (auto it = memo.find(key(state, c)); it != memo.end()) return it->second;
    pending.clear();
    pending.push_back(state);
    for (uint32_t f = fail_[state];; f = fail_[f]) {
      if (f < denseCount_) {
        t = dense_[static_cast<size_t>(f) << 8 | c] & kStateMask;
        break;
      }
      t = Goto(f, c);
      if (t != kNone) break;
      if (auto it = memo.find(key(f, c)); it != memo.end()) {
        t = it->second;
        break;
      }
      pending.push_back(f);
    }
    for (uint32_t p : pending) memo.emplace(key(p, c), t);
    return t;
  };

  std::string out;
  out.reserve(text->size());
  std::vector<uint32_t> states;  // states[i]: state after out[0..i]
  states.reserve(text->size());
  int32_t removed = 0;
  uint32_t s = 0;
  for (const char ch : *text) {
    s = step(s, static_cast<unsigned char>(ch));
    if (const uint32_t drop = dropLength_[s]; drop != 0) {
      // The pattern is this byte and the drop - 1 output bytes before it.
      const size_t keep = out.size() - (drop - 1);
      out.resize(keep);
      states.resize(keep);
      s = keep == 0 ? 0 : states.back();
      ++removed;
    } else {
      out.push_back(ch);
      states.push_back(s);
    }
  }
  text->swap(out);
  return removed;
}
