#pragma once
#include <string>
#include <string_view>

// `pattern` with its first "%s" or "%u" replaced by `value`. The value is inserted as it is, so a
// path holding "%" shows as it is.
std::string FormatMessageText(std::string_view pattern, std::string_view value);
