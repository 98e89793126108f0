#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// Base64 of RFC 4648, standard alphabet, "=" padding, no line breaks. Results: 1 success, 0
// failure with an empty output.
int Base64Encode(std::string_view bytes, std::string* text);
int Base64Decode(std::string_view text, std::string* bytes);
// Room to reserve for the decoded bytes of `text` (decoding stops at the first character
// outside the alphabet).
size_t Base64DecodedSize(std::string_view text);
