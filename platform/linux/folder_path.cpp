#include "platform/folder_path.h"

#include <optional>

#include "platform/code_page.h"
#include "platform/linux/drive_table.h"

namespace plat {

bool DrivePathOfFolder(std::string_view nativeFolder, std::string* gbkPath) {
  if (nativeFolder.empty() || nativeFolder[0] != '/') return false;
  std::optional<std::u16string> wide =
      host::DrivePathFromHost(host::ActiveDriveTable(), nativeFolder);
  if (!wide) return false;
  // A name GBK cannot spell would come back as "?", which names some other folder.
  std::string gbk = WideToGbk(*wide);
  if (GbkToWide(gbk) != *wide) return false;
  *gbkPath = std::move(gbk);
  return true;
}

}  // namespace plat
