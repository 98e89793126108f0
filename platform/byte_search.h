#pragma once
#include <cstddef>
#include <string_view>

namespace plat {

// Offset of the first occurrence of `pattern` (not empty) in `text`, or npos; time linear in
// both. Each system's C library has its own fastest way, where it has one.
size_t FindBytes(std::string_view text, std::string_view pattern);

}  // namespace plat
