#pragma once
#include <string>
#include <string_view>

namespace plat {

// MultiByteToWideChar(936): code page 936 (GBK) to UTF-16; invalid bytes become U+FFFD as the platform converter does.
std::u16string GbkToWide(std::string_view gbk);
// WideCharToMultiByte(936, WC_NO_BEST_FIT_CHARS): UTF-16 to GBK without best fit: a character GBK lacks becomes "?".
std::string WideToGbk(std::u16string_view wide);

}  // namespace plat
