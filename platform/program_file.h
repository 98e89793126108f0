#pragma once
#include <string_view>

namespace plat {

// What the system adds to a program's name to make its file name: ".exe" on Windows, where the
// original compares "qodFileRepHelper.exe"; nothing on Linux.
std::string_view ExecutableSuffix();

}  // namespace plat
