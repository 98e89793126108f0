#pragma once
#include <string>
#include <string_view>

// The Control panel's view of Monitor processes: those that run this install's Monitor program
// (`monitorPath`, drive form), never another install's.

// The drive-form path of the Monitor beside the panel in `exeDirectory`.
std::string OwnMonitorPath(const std::string& exeDirectory);
// 1: at least one Monitor process exists; 2: none; 0: the process list cannot be examined.
int FindMonitorProcess(std::string_view monitorPath);
// Ends every Monitor process other than ourselves: each is asked to stop and, if it has not
// after a short grace, ended at once (plat::TerminateProcess). 1: the last one met was
// terminated; 2: none was found; 0: the list cannot be examined, or the last one met could not
// be opened or terminated.
int TerminateMonitorProcesses(std::string_view monitorPath);
// Starts the program of a GBK command line without waiting for it. True when it was created.
bool LaunchCommandLine(std::string_view commandLine);
