#pragma once
#include <string>
#include <string_view>

namespace plat {

// The drive-form path (GBK) of a folder given as the platform's folder browser names it (on a
// host whose paths are not drive paths, its absolute host path). False for a folder that has no
// drive-form path.
bool DrivePathOfFolder(std::string_view nativeFolder, std::string* gbkPath);

// A file named on the command line, as a drive-form path ("C:\web\a.php", its names spelled
// in the bytes of the platform's own names) or as the platform's own path (absolute, or relative
// to the working directory; "." and ".." taken away by name), to its drive-form long path
// ("\\?\C:\web\a.php"). False for a path outside every drive, on an unmapped drive, naming
// a drive root, or holding "." or ".." in drive form.
bool DrivePathOfArgument(std::string_view argument, std::u16string* longPath);

}  // namespace plat
