#pragma once
#include <cstdint>
#include <string_view>

#include "platform/clock.h"

// Deletes the replacement-log files in the Log directory whose age in whole days is at least
// `days`. 1, or 0 when an exception stopped it.
int DeleteOldReplacementLogs(plat::Clock& clock, uint32_t days,
                             std::string_view executableDirectory);
