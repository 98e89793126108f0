#pragma once
#include <functional>
#include <string>
#include <string_view>

#include "config/monitor_configuration.h"
#include "monitor/intake/watch_table.h"
#include "monitor/services/monitor_services.h"
#include "platform/directory_watch.h"

// The path a watch record holds for a configured directory ("\\?\" + the entry); empty when it
// cannot be watched (too long for the record).
std::u16string WatchRecordPath(const DirectoryRecord& entry);

// Opens one configured directory for watching into `record` and binds it to the port that
// `port` gives (made on its first call; null when it cannot be made), with the start-up's
// messages: "开始监控目录 ..." on the console and in the run log, or why it cannot be watched.
// No read is armed. False when the directory is not watched (the record holds no watch then).
bool OpenWatchedDirectory(MonitorServices& services, std::string_view executableDirectory,
                          const DirectoryRecord& entry,
                          const std::function<plat::ChangePort*()>& port, WatchRecord& record);
