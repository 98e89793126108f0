#include "monitor/cleaning/pattern_removal.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <type_traits>
#include <utility>

#include "platform/byte_search.h"

namespace {

// RemoveAllOccurrences, noting in `joins` (when given) each place of the result where a removal
// brought two pieces together.
int RemoveNotingJoins(std::string* text, std::string_view pattern, std::vector<size_t>* joins) {
  if (pattern.empty()) return 0;
  char* const data = text->data();
  const size_t size = text->size();
  size_t at = plat::FindBytes(std::string_view(data, size), pattern);
  if (at == std::string_view::npos) return 0;
  // Compacted in place: what is still to be searched always lies beyond what has been written.
  size_t read = 0;
  size_t write = 0;
  int count = 0;
  while (at != std::string_view::npos) {
    if (write != read) memmove(data + write, data + read, at - read);
    write += at - read;
    read = at + pattern.size();
    ++count;
    if (joins != nullptr) joins->push_back(write);
    at = plat::FindBytes(std::string_view(data + read, size - read), pattern);
    if (at != std::string_view::npos) at += read;
  }
  memmove(data + write, data + read, size - read);
  text->resize(write + size - read);
  return count;
}

}  // namespace

int RemoveAllOccurrences(std::string* text, std::string_view pattern) {
  return RemoveNotingJoins(text, pattern, nullptr);
}

namespace {

bool IsApplied(std::string_view pattern) {
  return !pattern.empty() && pattern.size() <= kMaxAppliedPatternBytes;
}

// The applied patterns end to end; a list that is not const is emptied entry by entry as it is
// copied.
template <typename List>
PatternList AppliedOf(List& patterns) {
  size_t count = 0;
  size_t bytes = 0;
  for (const std::string& p : patterns) {
    if (IsApplied(p)) {
      ++count;
      bytes += p.size();
    }
  }
  PatternList applied;
  applied.Reserve(count, bytes);
  for (auto& p : patterns) {
    if (IsApplied(p)) applied.Append(p);
    if constexpr (!std::is_const_v<List>) std::string().swap(p);
  }
  return applied;
}

PatternList AppliedOf(PatternList&& patterns) {
  PatternList applied = std::move(patterns);
  patterns.clear();
  applied.RemoveIf([](std::string_view p) { return !IsApplied(p); });
  return applied;
}

}  // namespace

CleaningPatterns::CleaningPatterns(const std::vector<std::string>& patterns, uint32_t denseRows,
                                   AutomatonChoice choice)
    : CleaningPatterns(AppliedOf(patterns), denseRows, choice) {}

CleaningPatterns::CleaningPatterns(std::vector<std::string>&& patterns, uint32_t denseRows,
                                   AutomatonChoice choice)
    : CleaningPatterns(
          [&] {
            PatternList applied = AppliedOf(patterns);
            std::vector<std::string>().swap(patterns);
            return applied;
          }(),
          denseRows, choice) {}

CleaningPatterns::CleaningPatterns(PatternList&& patterns, uint32_t denseRows,
                                   AutomatonChoice choice)
    : patterns_(AppliedOf(std::move(patterns))),
      matcher_(ChooseMatcher(patterns_, denseRows, choice)) {}

int32_t CleaningPatterns::Clean(std::string* text) const {
  const PatternMatcher& matcher = *matcher_;
  if (!matcher.ContainsAny(*text)) return 0;
  // Which patterns may occur, so that the list-order pass searches only for those: one that
  // does not occur would remove nothing. A removal can make new occurrences only across the
  // places it joined, so those neighbourhoods are scanned after it; marks of occurrences that
  // a removal destroyed stay, and cost one search that finds nothing.
  std::vector<uint8_t> present;
  matcher.MarkPresent(*text, &present);
  const std::span<const uint32_t> terminals = matcher.Terminals();
  const size_t reach = matcher.MaxLength() - 1;
  std::vector<size_t> joins;
  int32_t total = 0;
  for (size_t i = 0; i < size(); ++i) {
    if (!present[terminals[i]]) continue;
    joins.clear();
    total += RemoveNotingJoins(text, Applied(i), &joins);
    const std::string_view now = *text;
    if (joins.size() * 2 * reach >= now.size()) {
      matcher.MarkPresent(now, &present);
      continue;
    }
    for (size_t k = 0; k < joins.size();) {
      const size_t begin = joins[k] > reach ? joins[k] - reach : 0;
      size_t end = std::min(now.size(), joins[k] + reach);
      // Windows that touch are scanned as one.
      while (++k < joins.size() && joins[k] - std::min(joins[k], reach) <= end) {
        end = std::min(now.size(), joins[k] + reach);
      }
      matcher.MarkPresent(now.substr(begin, end - begin), &present);
    }
  }
  if (matcher.ContainsAny(*text)) total += matcher.RemoveByStack(text);
  return total;
}
