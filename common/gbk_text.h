#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// Byte-string helpers for GBK text. A GBK character is one byte below 0x81, or a lead byte
// 0x81..0xFE followed by a trail byte; trail bytes may be 0x5C ("\") or ASCII letters, so every
// scan for a single-byte character steps over whole characters.

inline bool IsGbkLeadByte(unsigned char c) { return c >= 0x81 && c <= 0xFE; }
// The white space of the C library's isspace in the "C" locale. GBK trail bytes are never below
// 0x40, so trimming these bytes can never cut a character.
inline bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}
// The text without the blanks at its start and end.
std::string_view TrimBlanks(std::string_view text);
// Length in bytes of the character that starts at `i`.
size_t GbkCharLength(std::string_view text, size_t i);
// Position of the last single-byte `c`, or npos.
size_t GbkFindLast(std::string_view text, char c);
// Replaces each non-overlapping "\\" by "\" from left to right, once.
void CollapseDoubledBackslashes(std::string* text);
// Removes every occurrence of `what` (scanning whole characters).
void RemoveAll(std::string* text, std::string_view what);
// The path with doubled backslashes collapsed twice over, as every path of the programs is built.
std::string CollapsedPath(std::string path);
// Every byte with the value of an ASCII capital to its small letter, GBK trail bytes included:
// the platform's byte-wise case-blind comparison, which the duplicate tests of the lists use.
std::string FoldAsciiBytes(std::string_view text);
// ASCII letters A..Z to a..z; every other byte unchanged, GBK trail bytes included even where
// they have the value of a letter.
std::string LowerAscii(std::string_view text);
bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b);
