#pragma once
#include <string>
#include <string_view>

#include "platform/system_log.h"

// Program names as reported to the system log and compared at start-up.
inline constexpr std::string_view kMonitorProgramName = "qodFileRepHelper";
inline constexpr std::string_view kPanelProgramName = "qodFileRepGui";

// A program's file name as the system names it ("qodFileRepHelper.exe" on Windows).
std::string ProgramFileName(std::string_view programName);

// The directory of the running program in drive form, ending in one backslash. Reports reading
// failures of the program's path under `programName` with event id 60118. 1 or 0.
int GetExeDirectory(plat::SystemLog& log, std::string_view programName, std::string* directory);
