#pragma once
#include <cstddef>
#include <string_view>

#include "monitor/cleaning/cleaning_context.h"
#include "monitor/services/monitor_services.h"

// Takes due change events and cleans their files, those due together as one group, until the
// worker run flag is cleared. Between rounds it waits until the earliest queued file is due, a
// file enters the empty table, or the flag's wake event is set (a stop); idle, at most 3 seconds.
void CleaningWorker(MonitorServices& services, CleaningContext& context, WorkerFlag& flag);
// One look at the table: every event quiet for the configured time is taken and its file
// cleaned, until `flag` (when given) is cleared. How many were taken.
size_t RunCleaningRound(MonitorServices& services, CleaningContext& context,
                        WorkerFlag* flag = nullptr);
// 1 when the file has neither the hidden nor the system attribute afterwards.
int ClearHiddenSystemAttributes(std::u16string_view longPath);
