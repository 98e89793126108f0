#pragma once
#include <string_view>

// The Control panel's view of Monitor processes: any process whose executable file is named
// like the Monitor (ASCII case ignored), wherever it was started from.

// 1: at least one Monitor process exists; 2: none; 0: the process list cannot be examined.
int FindMonitorProcess();
// Terminates every Monitor process other than ourselves at once. 1: the last one met was
// terminated; 2: none was found; 0: the list cannot be examined, or the last one met could not
// be opened or terminated.
int TerminateMonitorProcesses();
// Starts the program of a GBK command line without waiting for it. True when it was created.
bool LaunchCommandLine(std::string_view commandLine);
