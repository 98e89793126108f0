#pragma once
#include "monitor/run/program_state.h"
#include "monitor/services/monitor_services.h"

// /Scan: one pass over every listed directory; every listed script file goes through the
// cleaning path of a changed file. 0 nothing found, 1 found, 2 error.
int RunScanVerb(MonitorServices& services, MonitorProgram& program);
