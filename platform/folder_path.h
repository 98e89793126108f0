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
// a drive root, or holding "." or ".." or a name with "/" in drive form.
bool DrivePathOfArgument(std::string_view argument, std::u16string* longPath);

// Whether a line typed where a drive-form path belongs is a host path instead (an absolute Linux
// path). Never on a host whose own paths are drive paths.
bool IsHostPathText(std::string_view gbkText);

// A host path typed where a drive-form path belongs (GBK text, absolute; "." and ".." taken
// away by name) to its drive-form path (GBK); a mapped directory itself gives its root "X:\\".
// False for a path that is not absolute, lies outside every drive, or has a name GBK cannot
// spell.
bool DrivePathOfHostText(std::string_view gbkHostPath, std::string* gbkPath);

// The platform's folder where the folder browser opens for `gbkDirectory` (drive form, or a
// host path as DrivePathOfHostText takes it): the root of its drive, or that of the first
// mapped drive when it has none. Empty when no drive is mapped.
std::string FolderBrowserStart(std::string_view gbkDirectory);

}  // namespace plat
