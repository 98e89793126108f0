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

}  // namespace plat::host
