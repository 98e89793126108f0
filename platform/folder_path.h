#pragma once
#include <string>
#include <string_view>

namespace plat {

// The drive-form path (GBK) of a folder given as the platform's folder browser names it (on a
// host whose paths are not drive paths, its absolute host path). False for a folder that has no
// drive-form path.
bool DrivePathOfFolder(std::string_view nativeFolder, std::string* gbkPath);

}  // namespace plat
