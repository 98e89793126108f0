#pragma once
#include <string_view>

#include "monitor/startup/program_state.h"
#include "platform/clock.h"

inline constexpr uint32_t kFlushAgeMs = 30000;
inline constexpr size_t kFlushLevel = 266240;

// Writes the replacement-log buffer to the file of the current hour when it is due: older than
// 30 s and not empty, or above 266,240 characters. With `always`, whatever it holds is written
// (the orderly stop, so no line of a cleaned file is lost).
void FlushReplacementLogIfDue(plat::Clock& clock, std::string_view executableDirectory,
                              ReplacementLogState& log, bool always = false);
