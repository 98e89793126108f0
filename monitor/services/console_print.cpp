/*
 * Measures the formatted text first, then formats it into a string of that size and writes it to
 * the console.
 */
#include "monitor/services/console_print.h"

#include <cstdarg>
#include <cstdio>
#include <string>

void ConsolePrint(plat::Console& console, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  // Measuring uses up a va_list, so the two passes need one each.
  va_copy(copy, args);
  int needed = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (needed > 0) {
    std::string text(static_cast<size_t>(needed) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.pop_back();
    console.Write(text);
  }
  va_end(args);
}
