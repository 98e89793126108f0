#include "monitor/intake/watched_tree_walk.h"

#include <string>
#include <vector>

#include "monitor/intake/change_classification.h"
#include "platform/file_rewrite.h"

bool WalkWatchedTree(const MonitorConfiguration& config, std::u16string_view root,
                     const std::atomic<bool>& stop,
                     const std::function<void(std::u16string_view name,
                                              const plat::DirectoryEntry& entry)>& visit,
                     std::vector<std::u16string>* unreadable) {
  const std::u16string rootPath(root);
  std::vector<std::u16string> directories(1, std::u16string());
  std::vector<plat::DirectoryEntry> entries;
  while (!directories.empty() && !stop) {
    const std::u16string relative = std::move(directories.back());
    directories.pop_back();
    const std::u16string directory = relative.empty() ? rootPath : rootPath + u"\\" + relative;
    entries.clear();
    const bool listed = plat::FindEntries(directory + u"\\*", [&](const plat::DirectoryEntry& entry) {
      if (entry.name != u"." && entry.name != u"..") entries.push_back(entry);
      return true;
    });
    if (!listed) {
      if (relative.empty()) return false;
      // One removed while the walk went on is no loss.
      plat::FileIdentity identity;
      if (unreadable != nullptr && plat::QueryEntry(directory, &identity) == plat::EntryKind::kDirectory) {
        unreadable->push_back(directory);
      }
      continue;
    }
    for (const plat::DirectoryEntry& entry : entries) {
      const std::u16string name = relative.empty() ? entry.name : relative + u"\\" + entry.name;
      if (!entry.isDirectory) {
        visit(name, entry);
      } else if (!IsExcludedPath(config, rootPath + u"\\" + name + u"\\")) {
        directories.push_back(name);
      }
    }
  }
  return true;
}

bool WalkWatchedFolders(const MonitorConfiguration& config, std::u16string_view root,
                        const std::atomic<bool>& stop,
                        const std::function<void(std::u16string_view name,
                                                 const WalkedEntry& entry)>& visit,
                        std::vector<std::u16string>* unreadable) {
  const std::u16string rootPath(root);
  std::vector<std::u16string> directories(1, std::u16string());
  std::vector<plat::DirectoryEntry> entries;
  while (!directories.empty() && !stop) {
    const std::u16string relative = std::move(directories.back());
    directories.pop_back();
    const std::u16string directory = relative.empty() ? rootPath : rootPath + u"\\" + relative;
    entries.clear();
    auto take = [&](const plat::DirectoryEntry& entry) {
      if (entry.name != u"." && entry.name != u"..") entries.push_back(entry);
      return true;
    };
    std::shared_ptr<const plat::Folder> folder = plat::OpenFolderWithoutLinks(directory);
    const bool listed = folder != nullptr
                            ? plat::ListFolder(*folder, [&](const plat::DirectoryEntry& entry) {
                                take(entry);
                              })
                            : plat::FindEntries(directory + u"\\*", take);
    if (!listed) {
      if (relative.empty()) return false;
      // One removed while the walk went on is no loss.
      plat::FileIdentity identity;
      if (unreadable != nullptr && plat::QueryEntry(directory, &identity) == plat::EntryKind::kDirectory) {
        unreadable->push_back(directory);
      }
      continue;
    }
    for (const plat::DirectoryEntry& entry : entries) {
      const std::u16string name = relative.empty() ? entry.name : relative + u"\\" + entry.name;
      if (!entry.isDirectory) {
        visit(name, WalkedEntry{folder, entry.name, entry.size});
      } else if (!IsExcludedPath(config, rootPath + u"\\" + name + u"\\")) {
        directories.push_back(name);
      }
    }
  }
  return true;
}
