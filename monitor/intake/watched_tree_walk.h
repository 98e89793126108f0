#pragma once
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/monitor_configuration.h"
#include "platform/file_system.h"
#include "platform/folder_files.h"

// Visits every entry that is no directory below `root` (a long drive-form directory path without
// a closing backslash) with its name relative to the root: files, and links, which the visitor
// looks at without following (a link to a directory is never entered). Excluded directories are
// not entered, as for a reported change. Stops early when `stop` is set.
// Directories below the root that exist but cannot be listed are added to `*unreadable`.
// False when the root itself cannot be listed.
bool WalkWatchedTree(const MonitorConfiguration& config, std::u16string_view root,
                     const std::atomic<bool>& stop,
                     const std::function<void(std::u16string_view name,
                                              const plat::DirectoryEntry& entry)>& visit,
                     std::vector<std::u16string>* unreadable = nullptr);

// The same walk for a pass that reads what it finds: each directory is opened once, without
// following a link, and listed from that descriptor with no status query per entry; the visitor
// is given the open directory (shared by its entries) to read an entry by its own name. A
// directory that cannot be opened so (a link on its path) is listed as WalkWatchedTree lists
// it, and its entries come without a folder (nullptr) but with their sizes.
struct WalkedEntry {
  std::shared_ptr<const plat::Folder> folder;
  std::u16string_view name;  // the entry's own name in `folder`
  uint64_t size = 0;         // known only without a folder
};
bool WalkWatchedFolders(const MonitorConfiguration& config, std::u16string_view root,
                        const std::atomic<bool>& stop,
                        const std::function<void(std::u16string_view name,
                                                 const WalkedEntry& entry)>& visit,
                        std::vector<std::u16string>* unreadable = nullptr);
