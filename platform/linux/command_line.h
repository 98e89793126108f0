#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace plat::host {

// A GBK command line split into items by the Windows rules: the program name as CreateProcess
// reads it (a leading quote runs to the next quote, otherwise up to the first space or tab),
// then the arguments as the C runtime splits them. Empty text gives no item; text that starts
// with a space gives an empty program name.
std::vector<std::string> SplitCommandLine(std::string_view commandLine);
// Whether a program name is a Windows path (it goes through the drive table); only a name
// without drive or backslash is searched for, as a bare name is on Windows.
inline bool IsDrivePath(std::u16string_view program) {
  return program.find_first_of(u":\\") != std::u16string_view::npos;
}

}  // namespace plat::host
