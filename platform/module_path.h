#pragma once
#include <string>

namespace plat {

// The running program's full path in drive form as GBK text (what the module-path query gives).
// A program outside every drive gets a path in a form no drive path has ("\\?\unix\..."), like a
// program on a network share. False when the path cannot be read at all.
bool ReadModulePath(std::string* gbkPath);

}  // namespace plat
