#include "common/log_text.h"

#include <cstdio>

std::string EscapeControls(std::string_view gbk) {
  std::string out;
  out.reserve(gbk.size());
  for (char c : gbk) {
    auto byte = static_cast<unsigned char>(c);
    // GBK trail bytes start at 0x40, so a byte below 0x20 is always a character of its own.
    if (byte < 0x20 || byte == 0x7F) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      out += hex;
    } else {
      out.push_back(c);
    }
  }
  return out;
}
