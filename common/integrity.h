#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Mixed into every integrity value; stored values made with it must keep matching.
inline constexpr std::string_view kIntegrityText = "FileRepIntegrity/2015!";
// The one name both programs use for the content text.
inline constexpr std::string_view kContentIntegrityName = "qodFileScan";
// The settings key that holds the content list's integrity value.
inline constexpr std::string_view kIntegrityValueKey = "RepFileChkVal";

// Md5Hex(Md5Hex(text) + integrity text + name). 1 with the value, or 0.
int ComputeIntegrityValue(std::string_view text, std::string_view name, std::string* value);
// The first RepFileChkVal line of the settings file, whatever its section. 1 with the value; 0
// otherwise (the output is emptied when the first matching line has an unusable value, and
// left as it was when no line matches).
int ReadStoredIntegrityValue(std::string_view settingsPath, std::string* value);
// The comparison rule: equal after lowering ASCII letters, and the computed value has 32 digits.
bool IntegrityValuesMatch(std::string_view stored, std::string_view computed);
