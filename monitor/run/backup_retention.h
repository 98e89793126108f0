#pragma once
#include <atomic>
#include <cstdint>
#include <string_view>

#include "monitor/run/program_state.h"
#include "monitor/services/monitor_services.h"

// BackupKeepDays: dated backup folders older than the setting are deleted.

// Deletes the folders of one backup tree (\\?\X:\__repfile_backup) whose name is a real date
// (YYYY-MM-DD) more than `keepDays` days before the clock's today; with 1, today's and
// yesterday's stay. Nothing else in the tree is touched, and nothing is ever reached through a
// link. Each deleted folder is named on the console and in the run log. Once `stop` is set it
// ends between two entries, saying nothing of the folder it was in. The number deleted.
size_t RemoveExpiredBackupFolders(MonitorServices& services, std::string_view executableDirectory,
                                  std::u16string_view backupTree, uint32_t keepDays,
                                  const std::atomic<bool>* stop = nullptr);

// The same for the backup tree of every drive that holds a watched directory, once a day: at
// the first call and then at the first call of each new day. Nothing when the setting is 0.
void RemoveExpiredBackupsIfDue(MonitorServices& services, MonitorProgram& program,
                               const std::atomic<bool>* stop = nullptr);

// A thread beside the watching, so that a large deletion never holds up a cleaning: the
// expired folders go at once and then daily, until `stop`.
void BackupRetentionThread(MonitorServices& services, MonitorProgram& program,
                           const std::atomic<bool>& stop);
