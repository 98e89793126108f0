#include "monitor/cleaning/pattern_removal.h"

#include <string.h>

namespace {

std::vector<std::string> Applied(const std::vector<std::string>& patterns) {
  std::vector<std::string> applied;
  for (const std::string& p : patterns) {
    if (!p.empty() && p.size() <= kMaxAppliedPatternBytes) applied.push_back(p);
  }
  return applied;
}

std::vector<std::string_view> Views(const std::vector<std::string>& patterns) {
  return std::vector<std::string_view>(patterns.begin(), patterns.end());
}

}  // namespace

int RemoveAllOccurrences(std::string* text, std::string_view pattern) {
  if (pattern.empty()) return 0;
  char* const data = text->data();
  const size_t size = text->size();
  const void* hit = memmem(data, size, pattern.data(), pattern.size());
  if (hit == nullptr) return 0;
  // Compacted in place: what is still to be searched always lies beyond what has been written.
  size_t read = 0;
  size_t write = 0;
  int count = 0;
  while (hit != nullptr) {
    const size_t at = static_cast<const char*>(hit) - data;
    if (write != read) memmove(data + write, data + read, at - read);
    write += at - read;
    read = at + pattern.size();
    ++count;
    hit = memmem(data + read, size - read, pattern.data(), pattern.size());
  }
  memmove(data + write, data + read, size - read);
  text->resize(write + size - read);
  return count;
}

CleaningPatterns::CleaningPatterns(const std::vector<std::string>& patterns, uint32_t denseRows)
    : applied_(Applied(patterns)), automaton_(Views(applied_), denseRows) {}

int32_t CleaningPatterns::Clean(std::string* text) const {
  if (!automaton_.ContainsAny(*text)) return 0;
  // Which patterns occur in the current text, so that the list-order pass searches only for
  // those: one that does not occur would remove nothing. Found again after every change.
  std::vector<uint8_t> present;
  bool remaining = automaton_.FindPresent(*text, &present);
  int32_t total = 0;
  for (size_t i = 0; i < applied_.size() && remaining; ++i) {
    if (!present[automaton_.TerminalOf(i)]) continue;
    total += RemoveAllOccurrences(text, applied_[i]);
    remaining = automaton_.FindPresent(*text, &present);
  }
  if (remaining) total += automaton_.RemoveByStack(text);
  return total;
}
