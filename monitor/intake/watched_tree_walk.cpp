/*
 * Walks a directory tree with a stack of relative names instead of recursion. Walk does the
 * traversal and the exclusions for both public functions, which differ in the `list` step that
 * reads one directory and in what the visitor is handed. Since a directory is listed and its files
 * visited before the next listing, WalkWatchedFolders can keep the open folder in one variable
 * that `list` sets and `file` reads.
 */
#include "monitor/intake/watched_tree_walk.h"

#include <string>
#include <vector>

#include "monitor/intake/change_classification.h"
#include "platform/file_rewrite.h"

namespace {

// The walk both share: depth first, excluded directories left out, files handed to `visit`
// right after their directory is listed. `list` fills the entries of one directory (without
// "." and "..") and says whether it could be read.
template <typename List, typename Visit>
bool Walk(const MonitorConfiguration& config, std::u16string_view root,
          const std::atomic<bool>& stop, List&& list, Visit&& visit,
          std::vector<std::u16string>* unreadable) {
  const std::u16string rootPath(root);
  std::vector<std::u16string> directories(1, std::u16string());
  std::vector<plat::DirectoryEntry> entries;
  // `stop` is looked at between directories only: a listing once begun is visited to its end, and
  // a stopped walk still returns true.
  while (!directories.empty() && !stop) {
    const std::u16string relative = std::move(directories.back());
    directories.pop_back();
    const std::u16string directory = relative.empty() ? rootPath : rootPath + u"\\" + relative;
    entries.clear();
    if (!list(directory, &entries)) {
      // Only the root's failure fails the walk; a deeper directory costs just its own branch.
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
        // The exclusion is tested on the full path with a closing backslash; an excluded directory
        // takes its whole subtree with it.
        visit(name, entry);
      } else if (!IsExcludedPath(config, rootPath + u"\\" + name + u"\\")) {
        directories.push_back(name);
      }
    }
  }
  return true;
}

std::function<bool(const plat::DirectoryEntry&)> Taker(std::vector<plat::DirectoryEntry>* entries) {
  return [entries](const plat::DirectoryEntry& entry) {
    // Without this, ".." would be pushed as a directory and lead the walk upwards.
    if (entry.name != u"." && entry.name != u"..") entries->push_back(entry);
    return true;
  };
}

}  // namespace

bool WalkWatchedTree(const MonitorConfiguration& config, std::u16string_view root,
                     const std::atomic<bool>& stop,
                     const std::function<void(std::u16string_view name,
                                              const plat::DirectoryEntry& entry)>& visit,
                     std::vector<std::u16string>* unreadable) {
  auto list = [](const std::u16string& directory, std::vector<plat::DirectoryEntry>* entries) {
    return plat::FindEntries(directory + u"\\*", Taker(entries));
  };
  return Walk(config, root, stop, list, visit, unreadable);
}

bool WalkWatchedFolders(const MonitorConfiguration& config, std::u16string_view root,
                        const std::atomic<bool>& stop,
                        const std::function<void(std::u16string_view name,
                                                 const WalkedEntry& entry)>& visit,
                        std::vector<std::u16string>* unreadable) {
  // The folder of the directory listed last, which is the one whose files are being visited.
  std::shared_ptr<const plat::Folder> folder;
  auto list = [&folder](const std::u16string& directory,
                        std::vector<plat::DirectoryEntry>* entries) {
    folder = plat::OpenFolderWithoutLinks(directory);
    auto take = Taker(entries);
    // An opened folder whose listing fails is not tried again by path; FindEntries serves only a
    // directory that could not be opened.
    return folder != nullptr
               ? plat::ListFolder(*folder, [&](const plat::DirectoryEntry& entry) { take(entry); })
               : plat::FindEntries(directory + u"\\*", take);
  };
  auto file = [&](std::u16string_view name, const plat::DirectoryEntry& entry) {
    // Both names are views of strings that Walk drops or reuses, so a visitor must copy what it
    // keeps; `folder` is shared and may be held.
    visit(name, WalkedEntry{folder, entry.name, entry.size});
  };
  return Walk(config, root, stop, list, file, unreadable);
}
