#pragma once
#include "monitor/cleaning/pattern_removal.h"
#include "monitor/startup/monitor_services.h"
#include "monitor/startup/program_state.h"
#include "platform/directory_watch.h"

// Loads the configuration, refuses an incomplete one, opens the watched directories and
// supervises them until the run flag is cleared. 0 when nothing was watched, 1 after a run.
int StartWatching(MonitorServices& services, MonitorProgram& program);
// Arms the reads, sets the run flag, runs the threads and the supervision loop; returns once
// the reader thread has ended.
void SuperviseWatching(MonitorServices& services, MonitorProgram& program, plat::ChangePort& port,
                       const CleaningPatterns& patterns);
