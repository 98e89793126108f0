#pragma once
#include "monitor/services/monitor_services.h"
#include "monitor/run/program_state.h"

// The Monitor from its first line on the console to its exit code: 0 after every early stop,
// 1 after a watch run.
int RunMonitor(int argc, char** argv, MonitorServices& services, MonitorProgram& program);
