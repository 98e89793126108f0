#pragma once
#include <cstdint>

#include "monitor/services/monitor_services.h"

// The on-screen countdown before the Monitor ends after a start-up failure; none under a service
// manager. Always 1.
int RunExitCountdown(MonitorServices& services, uint32_t seconds);
