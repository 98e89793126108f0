#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

// Record index by exact path, for the tables looked up once per changed file. Looked up with a
// view, so a lookup copies no text.
struct PathHash {
  using is_transparent = void;
  size_t operator()(std::u16string_view path) const {
    return std::hash<std::u16string_view>()(path);
  }
};
using PathIndex = std::unordered_map<std::u16string, uint32_t, PathHash, std::equal_to<>>;
