#pragma once
#include <string_view>

#include "monitor/cleaning/pattern_removal.h"
#include "monitor/startup/monitor_services.h"
#include "monitor/startup/program_state.h"

// Takes due change events one at a time and cleans their files, until the worker run flag is
// cleared. Idle, it looks at the table every 3 seconds.
void CleaningWorker(MonitorServices& services, MonitorProgram& program,
                    const CleaningPatterns& patterns);
// 1 when the file has neither the hidden nor the system attribute afterwards.
int ClearHiddenSystemAttributes(std::u16string_view longPath);
