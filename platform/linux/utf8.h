#pragma once
#include <string>
#include <string_view>

namespace plat::host {

// Plain UTF-16 to UTF-8 for texts shown to people (console, system log): a lone surrogate
// becomes U+FFFD. Names of files use the lossless mapping of drive_table.h instead.
std::string WideToUtf8(std::u16string_view wide);
// Appends the UTF-8 form of one code point (a lone surrogate keeps its three-byte form).
void AppendUtf8(char32_t c, std::string* out);

}  // namespace plat::host
