#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Turns a list as typed (the panel's edit, a /SetLists input) into a clean list: lines split at
// runs of CR and LF, trimmed, optionally lowered (ASCII letters, GBK-aware) and completed ("d:"
// becomes "d:\"), kept when their length is minimum..maximum bytes and they are not a repeat of
// an earlier line ignoring the case of ASCII letters. `text` is the accepted lines each followed
// by CR LF. False, with empty outputs, for an empty or oversized input or when maximum is not
// above minimum.
bool NormalizeLineList(std::string_view input, size_t minimum, size_t maximum, bool lower,
                       bool completeDrive, std::string* text, std::vector<std::string>* lines,
                       size_t* count);

// Replaces each "\r\n\r\n" by "\r\n" from left to right without overlap, twice over.
void CollapseBlankLinesTwice(std::string* text);
