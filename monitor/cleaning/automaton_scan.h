#pragma once
// The loops that run an automaton over a text, shared by both automata. Each takes the
// automaton's own step, `step(&state, byte)`, which moves a state over one byte and returns true
// to stop there; it is inlined into the loop, so every automaton and every use of it gets a loop
// of its own with no call per byte.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "monitor/cleaning/match_records.h"
#include "monitor/cleaning/pattern_matcher.h"

// Moves `*state` over the bytes [from, to); true when `step` stopped at one of them.
template <typename Step>
[[gnu::always_inline]] inline bool StepThrough(uint32_t* state, const unsigned char* from,
                                               const unsigned char* to, Step& step) {
  for (; from != to; ++from) {
    if (step(state, *from)) return true;
  }
  return false;
}

// The whole text from the root, in order.
template <typename Step>
bool ScanInOrder(std::string_view text, Step& step) {
  const auto* const base = reinterpret_cast<const unsigned char*>(text.data());
  uint32_t state = 0;
  return StepThrough(&state, base, base + text.size(), step);
}

// The text cut into four pieces scanned side by side, so that four independent chains of table
// lookups overlap in the processor instead of one waiting on each lookup. Each piece after the
// first starts `overlap` (the longest pattern - 1) bytes early, so every occurrence lies whole in
// one piece; a scan started from the root only reports real occurrences, so the overlap reports
// nothing false. Occurrences are therefore met out of order, and some twice.
template <typename Step>
bool ScanInFourLanes(std::string_view text, size_t overlap, Step& step) {
  constexpr size_t kLanes = 4;
  const auto* const base = reinterpret_cast<const unsigned char*>(text.data());
  const size_t size = text.size();
  // Four lanes from a few kilobytes on (most script files are that small), the overlap at most a
  // sixteenth of each lane's work.
  if (size / kLanes < 4 * overlap + 256) return ScanInOrder(text, step);
  const unsigned char* from[kLanes];
  size_t length[kLanes];
  for (size_t k = 0; k < kLanes; ++k) {
    const size_t begin = k == 0 ? 0 : size * k / kLanes - overlap;
    from[k] = base + begin;
    length[k] = size * (k + 1) / kLanes - begin;
  }
  const size_t common = length[0];  // the shortest: it has no overlap
  // Written out by hand so that the four states stay in registers.
  const unsigned char* const p0 = from[0];
  const unsigned char* const p1 = from[1];
  const unsigned char* const p2 = from[2];
  const unsigned char* const p3 = from[3];
  uint32_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  for (size_t i = 0; i < common; ++i) {
    if (step(&s0, p0[i]) || step(&s1, p1[i]) || step(&s2, p2[i]) || step(&s3, p3[i])) {
      return true;
    }
  }
  uint32_t state[kLanes] = {s0, s1, s2, s3};
  for (size_t k = 1; k < kLanes; ++k) {
    if (StepThrough(&state[k], from[k] + common, from[k] + length[k], step)) return true;
  }
  return false;
}

// FindLeftmostLongest over an automaton whose step, `makeStep(onMatch)`, calls onMatch(record)
// with the match record of each state where a pattern ends. The longest pattern ending at a byte
// is the one that begins first there, so the earliest beginning over all ends is the leftmost
// match, and the latest end that gives it is the longest. Once the scan is the longest
// pattern's length past that beginning, no later end can begin there or before it.
template <typename MakeStep>
std::optional<PatternMatch> FindLeftmostLongestWith(std::string_view text, size_t from,
                                                    uint32_t maxLength, const MatchRecords& records,
                                                    MakeStep&& makeStep) {
  std::optional<PatternMatch> best;
  size_t at = from;  // the byte being stepped over
  const auto onMatch = [&](uint32_t record) {
    const uint32_t length = records.Drop(record);
    const size_t begin = at + 1 - length;
    if (!best || begin <= best->begin) {
      best = PatternMatch{begin, length, records.LongestTerminal(record)};
    }
    return false;
  };
  auto engineStep = makeStep(onMatch);
  const auto step = [&](uint32_t* state, unsigned char byte) {
    engineStep(state, byte);
    ++at;
    return best && at - best->begin >= maxLength;
  };
  ScanInOrder(text.substr(from), step);
  return best;
}

// The stack pass over an automaton: `next(state, byte)` is the state after a byte, from any
// state (restored ones included), and `dropAt(state)` the longest pattern ending in a state, 0
// for none. The output and its states are kept in plain arrays: the output is never longer than
// the input.
template <typename Next, typename DropAt>
int32_t RemoveByStackWith(std::string* text, Next&& next, DropAt&& dropAt) {
  const size_t size = text->size();
  std::string out(size, '\0');
  std::vector<uint32_t> states(size);  // states[i]: state after out[0..i]
  size_t top = 0;
  int32_t removed = 0;
  uint32_t s = 0;
  for (size_t i = 0; i < size; ++i) {
    const char ch = (*text)[i];
    s = next(s, static_cast<unsigned char>(ch));
    if (const uint32_t drop = dropAt(s); drop != 0) {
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
