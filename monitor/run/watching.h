#pragma once
#include "monitor/services/monitor_services.h"
#include "monitor/run/program_state.h"
#include "platform/directory_watch.h"

// Loads the configuration, refuses an incomplete one, opens the watched directories and
// supervises them until the run flag is cleared. 0 when nothing was watched, 1 after a run.
int StartWatching(MonitorServices& services, MonitorProgram& program);
