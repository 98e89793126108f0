#pragma once
// Change records as the watch tests read them back: parsed from a filled change buffer, compared
// and printed readably.
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "platform/linux/utf8.h"

struct ChangeRecord {
  uint32_t action;
  std::u16string name;
  bool operator==(const ChangeRecord&) const = default;
};

inline void PrintTo(const ChangeRecord& c, std::ostream* out) {
  *out << "{" << c.action << ", \"" << plat::host::WideToUtf8(c.name) << "\"}";
}

inline uint32_t Le32(const uint8_t* at) {
  return at[0] | (at[1] << 8) | (at[2] << 16) | (static_cast<uint32_t>(at[3]) << 24);
}

// Walks the records of `bytes` bytes as the reader thread does; a malformed chain (misaligned,
// past the end) is reported as a record with action 0 so that the test fails visibly.
inline std::vector<ChangeRecord> ParseRecords(const uint8_t* buffer, uint32_t bytes) {
  std::vector<ChangeRecord> records;
  uint32_t at = 0;
  while (bytes != 0) {
    if (at % 4 != 0 || at + 12 > bytes || at + 12 + Le32(buffer + at + 8) > bytes) {
      records.push_back({0, u"malformed"});
      break;
    }
    const uint32_t next = Le32(buffer + at);
    const uint32_t length = Le32(buffer + at + 8);
    std::u16string name;
    for (uint32_t i = 0; i < length / 2; ++i) {
      name += static_cast<char16_t>(buffer[at + 12 + 2 * i] | (buffer[at + 13 + 2 * i] << 8));
    }
    records.push_back({Le32(buffer + at + 4), name});
    if (next == 0) {
      if (at + ((12 + length + 3) & ~3u) != bytes) records.push_back({0, u"bytes after last"});
      break;
    }
    at += next;
  }
  return records;
}

// UTF-8 spelled in the source as u8"" (narrow literals are GBK in this build).
inline std::string Utf8(std::u8string_view text) { return std::string(text.begin(), text.end()); }
