#pragma once
#include <string>
#include <string_view>

namespace plat::win {

// Whether a command line names a program: CreateProcessW reads the program from its first
// characters, so empty text or text that starts with a blank names none.
bool NamesProgram(std::u16string_view commandLine);

// One argument as the C runtime's parser reads it back: quoted when it is empty or holds a
// blank or a quote, backslashes doubled only where a quote follows them.
std::u16string QuoteArgument(std::u16string_view argument);

// A message of the system's for a Win32 error number, GBK, without the line end.
std::string ErrorText(unsigned long error);

}  // namespace plat::win
