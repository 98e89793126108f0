/*
 * Opens a drive path's folder without following links below the drive root, then lists it through
 * the descriptor it holds, so the path is not resolved again.
 */
#include "platform/folder_files.h"

#include <fcntl.h>

#include "platform/linux/drive_table.h"
#include "platform/linux/folder.h"
#include "platform/linux/host_directory_listing.h"
#include "platform/linux/host_path_at.h"

namespace plat {
namespace {

class FolderEntries final : public host::DirectoryEntryVisitor {
 public:
  explicit FolderEntries(const std::function<void(const DirectoryEntry&)>& visit)
      : visit_(visit) {}
  void Entry(std::string_view name, bool isDirectory) override {
    entry_.name = host::HostNameToWide(name);
    entry_.isDirectory = isDirectory;
    visit_(entry_);
  }

 private:
  const std::function<void(const DirectoryEntry&)>& visit_;
  // Overwritten for every entry: a visitor that keeps one must copy it.
  DirectoryEntry entry_;
};

}  // namespace

std::shared_ptr<const Folder> OpenFolderWithoutLinks(std::u16string_view longPath) {
  const int fd =
      host::OpenBelowDriveWithoutLinks(longPath, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return nullptr;
  return std::make_shared<const Folder>(fd);
}

bool ListFolder(const Folder& folder, const std::function<void(const DirectoryEntry&)>& visit) {
  FolderEntries entries(visit);
  // Reading starts where the descriptor stands, so listing a folder again after a full pass finds
  // nothing.
  return host::ListHostDirectoryAt(folder.descriptor.fd(), entries) == 0;
}

}  // namespace plat
