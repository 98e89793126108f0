/*
 * Looks the path up in the active drive table; without a mapping the output stays untouched.
 */
#include "platform/linux/host_path.h"

#include "platform/linux/drive_table.h"

namespace plat::host {

bool ResolveHostPath(std::u16string_view drivePath, std::string* hostPath) {
  auto mapped = HostPathFromDrive(ActiveDriveTable(), drivePath);
  if (!mapped) return false;
  *hostPath = std::move(*mapped);
  return true;
}

}  // namespace plat::host
