#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// A list handed in as a text file from outside the programs (an administrator's editor, a
// configuration tool), turned into the GBK the lists are kept in.

struct ListInputProblem {
  char32_t character = 0;  // the first character GBK cannot hold
  size_t line = 0;         // its line, counted from 1
};

// Bytes that are valid UTF-8 (a leading byte order mark is dropped) are converted to GBK; any
// other bytes are taken to be GBK already and kept as they are. False when the text is UTF-8 with
// a character GBK cannot hold, which `problem` then names; `gbk` then has "?" in its place.
bool ListInputToGbk(std::string_view bytes, std::string* gbk, ListInputProblem* problem);
