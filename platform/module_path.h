#pragma once
#include <string>
#include <vector>

namespace plat {

// GetModuleFileNameA(NULL): the running program's full path in drive form as GBK text.
// A program outside every drive gets a path in a form no drive path has ("\\?\unix\..."), like a
// program on a network share. False when the path cannot be read at all.
bool ReadModulePath(std::string* gbkPath);
// Names of the files beside the program that the backend reads for itself (Linux: drives.ini),
// so the start-up check of the configuration files covers them too.
std::vector<std::string> BackendConfigurationFileNames();

}  // namespace plat
