#pragma once
#include <cstdint>
#include <string_view>

#include "platform/clock.h"

inline constexpr std::string_view kRunLogFileName = "__qodFileRepHelper.log";
inline constexpr uint64_t kRunLogLimit = 1048576;

// Appends "%Y-%m-%d %H:%M:%S - " + text + CR LF to executable directory + subDirectory +
// fileName, emptying the file first when it has grown beyond the limit. 1 or 0.
int WriteLogLine(plat::Clock& clock, std::string_view executableDirectory, std::string_view text,
                 std::string_view subDirectory, std::string_view fileName, uint64_t sizeLimit);
// One line of the run log beside the program, the only log line the Monitor writes this way.
int WriteRunLogLine(plat::Clock& clock, std::string_view executableDirectory,
                    std::string_view text);
