#pragma once
#include "monitor/services/monitor_services.h"
#include "monitor/run/program_state.h"

// The Monitor from its first line on the console to its exit code (exit_codes.h): 2 after a wrong
// argument, 3 after every other early stop, 1 after a watch run (0 when a service manager
// stopped it).
int RunMonitor(int argc, char** argv, MonitorServices& services, MonitorProgram& program);
