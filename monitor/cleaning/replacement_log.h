#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "monitor/startup/program_state.h"
#include "platform/clock.h"

inline constexpr size_t kReplacementLogReserve = 1048576;

// Formats "number \t time \t outcome \t replacements \t path" and appends it to the buffer.
void AppendReplacementLogLine(plat::Clock& clock, ReplacementLogState& log, bool succeeded,
                              int32_t replacements, std::string_view displayPath);
// Appends the bytes to the file, creating it; waits out another writer (31 x 100 ms). 1 or 0.
int AppendToFile(plat::Clock& clock, std::string_view fileName, std::string_view data);
