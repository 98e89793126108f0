#include "platform/module_path.h"

#include <algorithm>

#include "platform/code_page.h"
#include "platform/linux/drive_table.h"

namespace plat {

bool ReadModulePath(std::string* gbkPath) {
  std::string host;
  if (!host::ReadExecutablePath(&host)) return false;

  std::optional<std::u16string> drivePath = host::DrivePathFromHost(host::ActiveDriveTable(), host);
  if (!drivePath) {
    // No drive holds the program: give it a long-path form whose "drive" is no letter, so the
    // directory check turns it away as it does a program on a network share.
    std::u16string wide = host::HostNameToWide(host);
    std::replace(wide.begin(), wide.end(), u'/', u'\\');
    drivePath = u"\\\\?\\unix" + wide;
  }
  *gbkPath = WideToGbk(*drivePath);
  return true;
}

std::vector<std::string> BackendConfigurationFileNames() { 
  return {std::string(host::kDriveTableFileName)};
}

}  // namespace plat
