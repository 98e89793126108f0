#include "platform/module_path.h"

#include <unistd.h>

#include <algorithm>

#include "platform/code_page.h"
#include "platform/linux/drive_table.h"

namespace plat {

bool ReadModulePath(std::string* gbkPath) {
  std::string host(256, '\0');
  for (;;) {
    const ssize_t got = readlink("/proc/self/exe", host.data(), host.size());
    if (got < 0) return false;
    if (static_cast<size_t>(got) < host.size()) {
      host.resize(static_cast<size_t>(got));
      break;
    }
    host.resize(host.size() * 2);
  }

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

}  // namespace plat
