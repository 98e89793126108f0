#include "platform/byte_search.h"

#include <algorithm>
#include <functional>

namespace plat {

size_t FindBytes(std::string_view text, std::string_view pattern) {
  // The Windows C library has no memmem; Boyer-Moore with the good-suffix rule stays linear
  // when looking for the first occurrence.
  const auto hit = std::search(text.begin(), text.end(),
                               std::boyer_moore_searcher(pattern.begin(), pattern.end()));
  return hit == text.end() ? std::string_view::npos
                           : static_cast<size_t>(hit - text.begin());
}

}  // namespace plat
