/*
 * Copies each name from the byte buffer into one reused string, so the view handed to the visitor
 * holds only until that call returns.
 */
#include "monitor/intake/notify_records.h"

#include <cstring>
#include <string>

namespace {

uint32_t ReadU32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

void WalkNotifyRecords(const unsigned char* buffer, uint32_t bytes,
                       const std::function<void(uint32_t, std::u16string_view)>& visit) {
  constexpr uint32_t kHeader = 12;
  std::u16string name;
  uint32_t at = 0;
  while (bytes >= kHeader && at <= bytes - kHeader) {
    const unsigned char* record = buffer + at;
    const uint32_t next = ReadU32(record);
    const uint32_t action = ReadU32(record + 4);
    const uint32_t nameBytes = ReadU32(record + 8) & ~1u;
    // Subtracting from what is left cannot wrap, since the loop guarantees a whole header: with
    // 100 bytes and a record at 80, at most 8 name bytes pass.
    if (nameBytes > bytes - at - kHeader) return;
    name.resize(nameBytes / 2);
    std::memcpy(name.data(), record + kHeader, nameBytes);
    visit(action, name);
    if (next == 0 || next > bytes - at) return;
    at += next;
  }
}
