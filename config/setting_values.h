#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "config/settings_keys.h"

// Reads and writes of the settings file by key, with the table's names, defaults and ranges.

// A number setting: its value, or its default when the key is missing, empty or outside the
// accepted values.
uint32_t ReadNumberSetting(Setting id, std::string_view settingsPath);
// A text setting: its trimmed value (one pair of enclosing quotes removed unless `keepQuotes`),
// or its default when the key is missing.
std::string ReadTextSetting(Setting id, std::string_view settingsPath, bool keepQuotes = false);
// Writes key=value into the section (WriteProfileString). False when the file was not written.
bool WriteSetting(Setting id, std::string_view value, std::string_view settingsPath);
