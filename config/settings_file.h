#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// The settings file "qodFileRepHelper.ini": an INI text in GBK with CR LF line ends, read and
// written with the rules of the platform's profile functions.

inline constexpr std::string_view kSettingsSection = "qodFileRepHelper";
inline constexpr std::string_view kSettingsFileName = "qodFileRepHelper.ini";

// The integer of `key` in `section`, or `defaultValue` when the file, the section, the key or
// its value is empty (ParseProfileInt reads the value).
int32_t ReadProfileInt(std::string_view section, std::string_view key, int32_t defaultValue,
                       std::string_view settingsPath);
// The string of `key` in `section` (trimmed, one pair of enclosing quotes removed unless
// `keepQuotes`), or `defaultValue` when the file, the section or the key is missing. A command
// line keeps its quotes: `"/opt/my tools/notify" --to "ops team"` must not lose the outer pair.
std::string ReadProfileString(std::string_view section, std::string_view key,
                              std::string_view defaultValue, std::string_view settingsPath,
                              bool keepQuotes = false);
// Writes key=value into the section: the entry's line is replaced in place, a missing entry is
// added at the end of its section, a missing section at the end of the file, a missing file is
// created. Every other line keeps its bytes. The whole file is replaced atomically.
bool WriteProfileString(std::string_view section, std::string_view key, std::string_view value,
                        std::string_view settingsPath);
// The path of the settings file in the executable directory.
std::string SettingsFilePath(std::string_view executableDirectory);
