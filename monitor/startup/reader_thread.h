#pragma once
#include "monitor/startup/monitor_services.h"
#include "monitor/startup/program_state.h"
#include "platform/directory_watch.h"

// The only consumer of the change port: hands every change of interest to classification and
// re-arms the read of its directory, until the packet with key 0 arrives.
void ReaderThread(MonitorServices& services, MonitorProgram& program, plat::ChangePort& port);

// Reports directories the system refused to watch for lack of watches (console, system log,
// run log) so the administrator knows which setting to raise.
void ReportRefusedDirectories(MonitorServices& services, MonitorProgram& program,
                              plat::DirectoryWatch& watch);
