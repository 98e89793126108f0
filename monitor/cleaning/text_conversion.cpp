/*
 * Converts between UTF-16 and GBK, checking the length first, so overlong input leaves the output
 * untouched; an empty result from non-empty input counts as failure.
 */
#include "monitor/cleaning/text_conversion.h"

#include "platform/code_page.h"

namespace {
constexpr size_t kMaxCharacters = 10485759;
}

int WideToAnsi(std::u16string_view wide, std::string* ansi) {
  if (wide.size() > kMaxCharacters) return 2;
  *ansi = plat::WideToGbk(wide);
  return wide.empty() || !ansi->empty() ? 1 : 0;
}

int AnsiToWide(std::string_view ansi, std::u16string* wide) {
  if (ansi.size() > kMaxCharacters) return 2;
  *wide = plat::GbkToWide(ansi);
  return ansi.empty() || !wide->empty() ? 1 : 0;
}
