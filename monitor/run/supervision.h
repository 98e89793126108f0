#pragma once
#include <memory>

#include "monitor/run/program_state.h"
#include "monitor/services/monitor_services.h"
#include "platform/directory_watch.h"

// Arms the reads, sets the run flag, runs the reader thread, the cleaning worker, the overflow
// recovery and the backup retention and supervises them until the run flag is cleared or a
// thread asks to stop, reloading the configuration when a hang-up asks for it; then stops them
// in order and returns once all have ended.
void SuperviseWatching(MonitorServices& services, MonitorProgram& program, plat::ChangePort& port,
                       std::unique_ptr<const CleaningPatterns> patterns);
// One supervision pass: the statistics line, the replacement log when it is due (and what became
// of its writes), and a message when queued files have waited for more than 10 minutes.
void RunSupervisionPass(MonitorServices& services, MonitorProgram& program);
// Whether watching goes on: `Running` is 1 in the settings file and no thread asked to stop.
bool KeepWatching(MonitorProgram& program);
