#include "platform/byte_search.h"

#include <string.h>

namespace plat {

size_t FindBytes(std::string_view text, std::string_view pattern) {
  // glibc's memmem: two-way search with vector compares, linear.
  const void* hit = memmem(text.data(), text.size(), pattern.data(), pattern.size());
  return hit == nullptr ? std::string_view::npos
                        : static_cast<size_t>(static_cast<const char*>(hit) - text.data());
}

}  // namespace plat
