/*
 * Converts between GBK (code page 936) and UTF-16; empty input and a failed conversion both give
 * an empty string.
 */
#include "platform/code_page.h"

#include <windows.h>

namespace plat {

std::u16string GbkToWide(std::string_view gbk) {
  if (gbk.empty()) return {};
  const int size = static_cast<int>(gbk.size());
  // This first call only counts the units; with an explicit length no terminating null is needed
  // or counted.
  const int units = MultiByteToWideChar(936, 0, gbk.data(), size, nullptr, 0);
  if (units <= 0) return {};
  std::u16string wide(static_cast<size_t>(units), u'\0');
  MultiByteToWideChar(936, 0, gbk.data(), size, reinterpret_cast<wchar_t*>(wide.data()), units);
  return wide;
}

std::string WideToGbk(std::u16string_view wide) {
  if (wide.empty()) return {};
  const auto* text = reinterpret_cast<const wchar_t*>(wide.data());
  const int size = static_cast<int>(wide.size());
  // WC_NO_BEST_FIT_CHARS: a character that GBK lacks becomes the default character, not a
  // look-alike.
  const int bytes =
      WideCharToMultiByte(936, WC_NO_BEST_FIT_CHARS, text, size, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return {};
  std::string gbk(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(936, WC_NO_BEST_FIT_CHARS, text, size, gbk.data(), bytes, nullptr, nullptr);
  return gbk;
}

}  // namespace plat
