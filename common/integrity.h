#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// Mixed into every integrity value; stored values made with it must keep matching.
inline constexpr std::string_view kIntegrityText = "FileRepIntegrity/2015!";
// The one name both programs use for the content text.
inline constexpr std::string_view kContentIntegrityName = "qodFileScan";

inline constexpr size_t kSmallFileBufferSize = 266240;

// Md5Hex(Md5Hex(text) + integrity text + name). 1 with the value, or 0.
int ComputeIntegrityValue(std::string_view text, std::string_view name, std::string* value);
// The first RepFileChkVal line of the settings file, whatever its section. 1 with the value; 0
// otherwise (the output is emptied when the first matching line has an unusable value, and
// left as it was when no line matches).
int ReadStoredIntegrityValue(std::string_view settingsPath, std::string* value);
// Reads a whole file of 1 to 266,239 bytes, letting others read it meanwhile. 1 or 0.
int ReadSmallFile(std::string_view path, std::span<char> buffer, uint64_t* fileSize,
                  uint32_t* bytesRead);
// The comparison rule: equal after lowering ASCII letters, and the computed value has 32 digits.
bool IntegrityValuesMatch(std::string_view stored, std::string_view computed);
