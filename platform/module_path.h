#pragma once
#include <string>

namespace plat {

// GetModuleFileNameA(NULL): the running program's full path in drive form as GBK text.
// A program outside every drive gets a path in a form no drive path has ("\\?\unix\..."), like a
// program on a network share. False when the path cannot be read at all.
bool ReadModulePath(std::string* gbkPath);

}  // namespace plat
