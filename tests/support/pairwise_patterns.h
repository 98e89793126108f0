#pragma once
// The duplicate rule of the content list written the plain way: every new entry compared with
// every accepted one. A reference for tests and the benchmark, quadratic by nature.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/list_files.h"

inline bool EqualFoldingBytes(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] + 32) : a[i];
    char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] + 32) : b[i];
    if (x != y) return false;
  }
  return true;
}

inline std::vector<std::string> PairwisePatterns(std::string_view text, uint32_t minimum,
                                                 uint32_t maximum) {
  std::vector<std::string> accepted;
  ForEachListEntry(text, [&](std::string_view entry) {
    if (entry.empty() || entry.size() >= 1048576 || entry.size() < minimum ||
        entry.size() > maximum) {
      return true;
    }
    for (const std::string& a : accepted) {
      if (EqualFoldingBytes(a, entry)) return true;
    }
    accepted.emplace_back(entry);
    return true;
  });
  return accepted;
}
