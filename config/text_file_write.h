#pragma once
#include <string_view>

#include "platform/clock.h"

// Stores a list file whole: an empty text is stored as CR LF, a read-only file is made writable
// first, and the new content replaces the old one in a single step, so a reader sees either the
// old or the new list. A file the other program holds is waited out (31 x 100 ms). True when
// the file holds the text.
bool WriteTextFile(plat::Clock& clock, std::string_view path, std::string_view text);
