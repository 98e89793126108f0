#include "monitor/cleaning/fail_tree_transitions.h"

#include <algorithm>

FailTreeTransitions::FailTreeTransitions(uint32_t stateCount, const uint32_t* fail,
                                         const ChildRanges& children,
                                         const unsigned char* label)
    : fail_(fail), inner_(stateCount) {
  inner_.Mark(0);
  for (uint32_t v = 1; v < stateCount; ++v) inner_.Mark(fail[v]);
  inner_.CountMarks();
  const uint32_t innerCount = inner_.Count();
  // Subtree sizes (of inner states) from the deepest states up, then each subtree's first number
  // from the root down: a state's children take consecutive ranges after it.
  std::vector<uint32_t> size(innerCount, 1);
  for (uint32_t v = stateCount; v-- > 1;) {
    if (inner_.Has(v)) size[inner_.Rank(fail[v])] += size[inner_.Rank(v)];
  }
  enter_.assign(innerCount, 0);
  {
    std::vector<uint32_t> nextFree(innerCount);
    nextFree[0] = 1;
    for (uint32_t v = 1; v < stateCount; ++v) {
      if (!inner_.Has(v)) continue;
      const uint32_t r = inner_.Rank(v);
      const uint32_t parent = inner_.Rank(fail[v]);
      enter_[r] = nextFree[parent];
      nextFree[parent] += size[r];
      nextFree[r] = enter_[r] + 1;
    }
  }

  // The c-edged states of each byte as intervals, ordered by where they begin.
  struct Interval {
    uint32_t begin;
    uint32_t end;
    uint32_t target;
  };
  byteBegin_.assign(257, 0);
  uint32_t edges = 0;
  for (uint32_t s = 0; s < stateCount; ++s) {
    if (!inner_.Has(s)) continue;
    const uint32_t end = children.Begin(s + 1);
    for (uint32_t v = children.Begin(s); v < end; ++v, ++edges) ++byteBegin_[label[v] + 1];
  }
  for (int c = 0; c < 256; ++c) byteBegin_[c + 1] += byteBegin_[c];
  std::vector<Interval> intervals(edges);
  {
    std::vector<uint32_t> at(byteBegin_.begin(), byteBegin_.end() - 1);
    for (uint32_t s = 0; s < stateCount; ++s) {
      if (!inner_.Has(s)) continue;
      const uint32_t r = inner_.Rank(s);
      const uint32_t end = children.Begin(s + 1);
      for (uint32_t v = children.Begin(s); v < end; ++v) {
        intervals[at[label[v]]++] = {enter_[r], enter_[r] + size[r], v};
      }
    }
  }
  size.clear();
  size.shrink_to_fit();

  // Per byte, a sweep over the nested intervals with a stack of the open ones.
  change_.reserve(2 * static_cast<size_t>(edges));
  target_.reserve(2 * static_cast<size_t>(edges));
  std::vector<uint32_t> newBegin(257, 0);
  std::vector<Interval> open;
  const auto mark = [&](uint32_t begin, uint32_t position, uint32_t target) {
    if (change_.size() > begin && change_.back() == position) {
      target_.back() = target;
    } else {
      change_.push_back(position);
      target_.push_back(target);
    }
  };
  for (int c = 0; c < 256; ++c) {
    const auto first = intervals.begin() + byteBegin_[c];
    const auto last = intervals.begin() + byteBegin_[c + 1];
    std::sort(first, last, [](const Interval& a, const Interval& b) { return a.begin < b.begin; });
    const uint32_t begin = static_cast<uint32_t>(change_.size());
    newBegin[c] = begin;
    open.clear();
    for (auto it = first; it != last; ++it) {
      while (!open.empty() && open.back().end <= it->begin) {
        const uint32_t end = open.back().end;
        open.pop_back();
        mark(begin, end, open.empty() ? 0 : open.back().target);
      }
      open.push_back(*it);
      mark(begin, it->begin, it->target);
    }
    while (!open.empty()) {
      const uint32_t end = open.back().end;
      open.pop_back();
      mark(begin, end, open.empty() ? 0 : open.back().target);
    }
  }
  newBegin[256] = static_cast<uint32_t>(change_.size());
  byteBegin_.swap(newBegin);
  change_.shrink_to_fit();
  target_.shrink_to_fit();
}

uint32_t FailTreeTransitions::Next(uint32_t state, unsigned char c) const {
  if (!inner_.Has(state)) state = fail_[state];
  const auto first = change_.begin() + byteBegin_[c];
  const auto last = change_.begin() + byteBegin_[c + 1];
  const auto after = std::upper_bound(first, last, enter_[inner_.Rank(state)]);
  return after == first ? 0 : target_[after - change_.begin() - 1];
}
