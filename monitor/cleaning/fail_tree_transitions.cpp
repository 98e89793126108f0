/*
 * Finds the state that follows an inner state on a byte without a table row per state. Inner
 * states are renumbered so that each failure subtree is one range; an edge then holds for its
 * state's whole range, except where a deeper state has its own. Both constructors pass parents and
 * edges to Build, which turns the ranges into sorted change points per byte for NextOfInner to
 * search.
 */
#include "monitor/cleaning/fail_tree_transitions.h"

#include <algorithm>

FailTreeTransitions::FailTreeTransitions(uint32_t stateCount, const uint32_t* fail,
                                         const ChildRanges& children,
                                         const unsigned char* label)
    : fail_(fail), inner_(stateCount) {
  inner_.Mark(0);
  for (uint32_t v = 1; v < stateCount; ++v) inner_.Mark(fail[v]);
  inner_.CountMarks();
  std::vector<uint32_t> parent(inner_.Count(), 0);
  std::vector<Edge> edges;
  for (uint32_t s = 0; s < stateCount; ++s) {
    if (!inner_.Has(s)) continue;
    const uint32_t r = inner_.Rank(s);
    // A failure target is shallower, so breadth-first numbering gives it the lower rank, as Build
    // needs.
    if (s != 0) parent[r] = inner_.Rank(fail[s]);
    const uint32_t end = children.Begin(s + 1);
    for (uint32_t v = children.Begin(s); v < end; ++v) edges.push_back({r, v, label[v]});
  }
  Build(parent, std::move(edges));
}

// Here the caller has numbered the inner states: 0 is the root, and each other needs a parent with
// a lower number.
FailTreeTransitions::FailTreeTransitions(const std::vector<uint32_t>& parent,
                                         std::vector<Edge> edges) {
  Build(parent, std::move(edges));
}

void FailTreeTransitions::Build(const std::vector<uint32_t>& parent, std::vector<Edge> edges) {
  const uint32_t innerCount = static_cast<uint32_t>(parent.size());
  // Subtree sizes from the deepest states up, then each subtree's first number from the root
  // down: a state's children take consecutive ranges after it.
  std::vector<uint32_t> size(innerCount, 1);
  for (uint32_t r = innerCount; r-- > 1;) size[parent[r]] += size[r];
  enter_.assign(innerCount, 0);
  {
    std::vector<uint32_t> nextFree(innerCount);
    if (innerCount != 0) nextFree[0] = 1;
    // With parents {0, 0, 0, 1} the sizes are {4, 2, 1, 1} and the numbers {0, 1, 3, 2}: state 1
    // and its child 3 share the range [1, 3).
    for (uint32_t r = 1; r < innerCount; ++r) {
      enter_[r] = nextFree[parent[r]];
      nextFree[parent[r]] += size[r];
      nextFree[r] = enter_[r] + 1;
    }
  }

  // The c-edged states of each byte as intervals, ordered by where they begin. They are made in
  // the edges' own place: `inner` becomes where the state's interval begins, `label` where it
  // ends.
  std::sort(edges.begin(), edges.end(),
            [](const Edge& a, const Edge& b) { return a.label < b.label; });
  byteBegin_.assign(257, 0);
  for (const Edge& e : edges) ++byteBegin_[e.label + 1];
  for (int c = 0; c < 256; ++c) byteBegin_[c + 1] += byteBegin_[c];
  for (Edge& e : edges) {
    const uint32_t begin = enter_[e.inner];
    e.label = begin + size[e.inner];
    e.inner = begin;
  }
  std::vector<uint32_t>().swap(size);
  const auto beginOf = [](const Edge& e) { return e.inner; };
  const auto endOf = [](const Edge& e) { return e.label; };

  // Per byte, a sweep over the nested intervals with a stack of the open ones.
  change_.reserve(2 * edges.size());
  target_.reserve(2 * edges.size());
  std::vector<uint32_t> newBegin(257, 0);
  std::vector<Edge> open;
  // Where one range ends as another begins, or several end together, the later call wins, which
  // keeps positions strictly ascending. The `begin` test protects the previous byte's last entry.
  const auto mark = [&](uint32_t begin, uint32_t position, uint32_t target) {
    if (change_.size() > begin && change_.back() == position) {
      target_.back() = target;
    } else {
      change_.push_back(position);
      target_.push_back(target);
    }
  };
  for (int c = 0; c < 256; ++c) {
    const auto first = edges.begin() + byteBegin_[c];
    const auto last = edges.begin() + byteBegin_[c + 1];
    std::sort(first, last, [&](const Edge& a, const Edge& b) { return beginOf(a) < beginOf(b); });
    const uint32_t begin = static_cast<uint32_t>(change_.size());
    newBegin[c] = begin;
    open.clear();
    for (auto it = first; it != last; ++it) {
      // Ranges nest or are disjoint, so the top left open is the nearest enclosing one. Targets 5
      // on [0, 4) and 7 on [1, 3) give 0:5, 1:7, 3:5, 4:0.
      while (!open.empty() && endOf(open.back()) <= beginOf(*it)) {
        const uint32_t end = endOf(open.back());
        open.pop_back();
        mark(begin, end, open.empty() ? 0 : open.back().target);
      }
      open.push_back(*it);
      mark(begin, beginOf(*it), it->target);
    }
    while (!open.empty()) {
      const uint32_t end = endOf(open.back());
      open.pop_back();
      mark(begin, end, open.empty() ? 0 : open.back().target);
    }
  }
  newBegin[256] = static_cast<uint32_t>(change_.size());
  byteBegin_.swap(newBegin);
  change_.shrink_to_fit();
  target_.shrink_to_fit();
}

uint32_t FailTreeTransitions::NextOfInner(uint32_t inner, unsigned char c) const {
  const auto first = change_.begin() + byteBegin_[c];
  const auto last = change_.begin() + byteBegin_[c + 1];
  // The last change at or before the state's number applies; with none, no state on its failure
  // path has an edge on `c`, and the root follows.
  const auto after = std::upper_bound(first, last, enter_[inner]);
  return after == first ? 0 : target_[after - change_.begin() - 1];
}
