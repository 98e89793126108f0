#pragma once
#include <string>
#include <string_view>

// A name written into a log or onto the console with each control byte (below 0x20, and 0x7F)
// as \xHH, so a file name cannot forge or break a line.
std::string EscapeControls(std::string_view gbk);
// printf into a string, for texts that go to more than one place. gnu_printf: the C99 formats
// (%zu) are checked the same on every system, MinGW (built with its C99 printf) included.
std::string Printf(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));
