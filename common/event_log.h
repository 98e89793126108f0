#pragma once
#include <cstdint>
#include <string_view>

#include "platform/system_log.h"

inline constexpr uint32_t kEventStartupFailure = 60001;
inline constexpr uint32_t kEventModulePathFailure = 60118;
// Changes the system could not deliver (its queue overflowed); not among the original's ids.
inline constexpr uint32_t kEventChangesLost = 60002;
// A file left as it was because its backup could not be made; not among the original's ids.
inline constexpr uint32_t kEventBackupFailed = 60003;
inline constexpr uint32_t kEventMemoryFailure = 61188;
// A file cleaned again and again: something keeps writing it.
inline constexpr uint32_t kEventReinfected = 60005;

// One error entry with the strings first, second and an empty text.
void ReportToEventLog(plat::SystemLog& log, std::string_view first, std::string_view second,
                      uint32_t eventId);
// The Monitor's report that a buffer it needs could not be had.
void ReportMemoryFailure(plat::SystemLog& log);
