#pragma once
#include <string_view>

#include "monitor/run/program_state.h"
#include "monitor/services/monitor_services.h"

// /Restore <path> [YYYY-MM-DD]: puts that day's (default the newest) backup of the file back.
// 0 restored, 2 error. `path` in drive form or a Linux path; `date` empty for the newest.
int RunRestoreVerb(MonitorServices& services, MonitorProgram& program, std::string_view path,
                   std::string_view date);
// /Backups <path>: lists every dated copy of the file. 0, or 2 on an error.
int RunBackupsVerb(MonitorServices& services, MonitorProgram& program, std::string_view path);
