#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Pure text operations of the INI format; settings_file.cpp puts them on files.

// The value of the first `key` in the first section named `section` (both compared ignoring
// ASCII case), trimmed, with one pair of enclosing quotes removed unless `keepQuotes`.
std::optional<std::string> FindIniValue(std::string_view text, std::string_view section,
                                        std::string_view key, bool keepQuotes = false);
// `text` with key=value set in `section`.
std::string SetIniValue(std::string_view text, std::string_view section, std::string_view key,
                        std::string_view value);
// The profile reader's reading of an integer value: white space, an optional sign, decimal
// digits or "0x" and hexadecimal digits, up to the first other character; no digit gives 0; the
// result wraps to 32 bits.
int32_t ParseProfileInt(std::string_view value);
