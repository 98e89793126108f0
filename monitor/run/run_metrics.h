#pragma once
#include "monitor/run/program_state.h"
#include "monitor/services/monitor_services.h"

// Rewrites the MetricsFile setting's file, when one is set, with the run's counters and what is
// queued now: `up` while watching, false once at the orderly stop.
void WriteMetricsFile(MonitorServices& services, MonitorProgram& program, bool up);
