#pragma once
#include <span>

#include "monitor/run/command_verbs.h"
#include "monitor/run/program_state.h"
#include "monitor/services/monitor_services.h"

// Exit codes of the one-shot verbs.
inline constexpr int kOneShotDone = 0;
inline constexpr int kScanFound = 1;
inline constexpr int kOneShotError = 2;

// Runs a verb that does one job and ends: finds the install the program lies in (its settings
// file and lists), checks the number of operands and hands over to the verb. Never shows the
// closing prompt or the countdown; the run log only hears of failures.
int RunOneShotVerb(MonitorVerb verb, std::span<char* const> operands, MonitorServices& services,
                   MonitorProgram& program);

// A failure of a one-shot verb: on the console and in the run log. Always kOneShotError.
int FailOneShot(MonitorServices& services, const MonitorProgram& program, std::string_view gbkText);
