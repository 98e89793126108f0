#pragma once
#include <cstddef>
#include <string_view>

// The "\\?\" form that lifts the 260-character limit of ordinary paths.
inline constexpr std::u16string_view kLongPathPrefix = u"\\\\?\\";
// The longest path the long form allows, in UTF-16 units.
inline constexpr size_t kMaxLongPath = 32767;

// True for "\\?\X:\..." : the long form of a path on a drive (not a network path).
inline bool IsLongDrivePath(std::u16string_view path) {
  return path.size() >= 7 && path.starts_with(kLongPathPrefix) && path[5] == u':' &&
         path[6] == u'\\';
}
