#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "monitor/run/program_state.h"
#include "monitor/services/monitor_services.h"

// Changes made while no Monitor watched (an upgrade's restart, a reboot, a crash) are found at
// the next start by their status-change time. The Monitor keeps, in a state file, the last
// moment at which it knew every change it had taken in had been handled; a start queues every
// listed script file whose status changed since then, less the overflow recovery's margin.

// The state file below the executable directory: one line, decimal calendar seconds.
inline constexpr std::string_view kLastCompleteFile = "\\Config\\LastComplete.txt";
std::string LastCompletePath(std::string_view executableDirectory);

// The moment a state file's text holds: one decimal number of calendar seconds, not after
// `now`, with an optional line end. False for anything else.
bool ParseLastComplete(std::string_view text, int64_t now, int64_t* seconds);

// At start, once every read is armed: hands the overflow recovery a catch-up from the kept
// moment. A first start (no state file) has nothing to catch up; a state file that cannot be
// read or holds no usable moment is reported once and every file is looked at.
void StartCatchUp(MonitorServices& services, MonitorProgram& program);

// At a supervision pass: keeps now as the moment when nothing is queued, waiting for another
// try or for a recovery pass, or in the worker's hands, and changes were taken in since the
// moment kept last (or none was kept in this run). An idle Monitor writes nothing.
void KeepCompleteMomentIfDue(MonitorServices& services, MonitorProgram& program);
// At the orderly stop, once the threads have ended: keeps now unless something is left to do.
void KeepCompleteMomentAtStop(MonitorServices& services, MonitorProgram& program);
