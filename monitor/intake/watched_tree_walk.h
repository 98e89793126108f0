#pragma once
#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "config/monitor_configuration.h"
#include "platform/file_system.h"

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
