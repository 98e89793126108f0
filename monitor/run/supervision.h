#pragma once
#include "monitor/run/program_state.h"
#include "monitor/services/monitor_services.h"
#include "platform/directory_watch.h"

// Arms the reads, sets the run flag, runs the reader thread and the cleaning worker and
// supervises them until the run flag is cleared or a thread asks to stop; then stops them in
// order and returns once both have ended.
void SuperviseWatching(MonitorServices& services, MonitorProgram& program, plat::ChangePort& port,
                       const CleaningPatterns& patterns);
// One supervision pass: the statistics line, the replacement log when it is due (and what became
// of its writes), and a message when queued files have waited for more than 10 minutes.
void RunSupervisionPass(MonitorServices& services, MonitorProgram& program);
// Whether watching goes on: `Running` is 1 in the settings file and no thread asked to stop.
bool KeepWatching(MonitorProgram& program);
