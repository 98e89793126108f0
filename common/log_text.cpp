#include "common/log_text.h"

#include <cstdarg>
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

std::string Printf(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string out(n < 0 ? 0 : static_cast<size_t>(n) + 1, '\0');
  if (n >= 0) std::vsnprintf(out.data(), out.size(), format, again);
  va_end(again);
  if (!out.empty()) out.pop_back();
  return out;
}

