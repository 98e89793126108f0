#pragma once
#include "monitor/services/monitor_services.h"
#include "monitor/run/program_state.h"
#include "platform/directory_watch.h"

// Loads the configuration, refuses an incomplete one, opens the watched directories and
// supervises them until the run flag is cleared. kExitCannotWatch when nothing was watched,
// kExitAfterWatching after a run (exit_codes.h).
int StartWatching(MonitorServices& services, MonitorProgram& program);
