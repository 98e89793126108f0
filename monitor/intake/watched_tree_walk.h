#pragma once
#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "config/monitor_configuration.h"
#include "platform/file_rewrite.h"

// Visits every regular file below `root` (a long drive-form directory path without a closing
// backslash) with its name relative to the root and its identity. Excluded directories are not
// entered and links never followed, as for a reported change. Stops early when `stop` is set.
// Directories below the root that exist but cannot be listed are added to `*unreadable`.
// False when the root itself cannot be listed.
bool WalkWatchedTree(const MonitorConfiguration& config, std::u16string_view root,
                     const std::atomic<bool>& stop,
                     const std::function<void(std::u16string_view name,
                                              const plat::FileIdentity& identity)>& visit,
                     std::vector<std::u16string>* unreadable = nullptr);
