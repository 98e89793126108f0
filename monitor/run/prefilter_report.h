#pragma once
#include "monitor/run/program_state.h"
#include "monitor/services/monitor_services.h"

// Says once, on the console, in the run log and the journal, that the prefilter's library
// missed a case of its battery on this processor and every file is searched in full. Nothing
// when it agreed or is not built in. `newLineFirst`: the console's lines begin with their line
// break (the watching) rather than end with it (the one-shot verbs).
void ReportPrefilterTrust(MonitorServices& services, const MonitorProgram& program,
                          bool newLineFirst);
