#pragma once
#include <string_view>

#include "monitor/run/program_state.h"
#include "monitor/services/monitor_services.h"

// /SetLists <dirs> <scripts> <content>: writes the three list files and RepFileChkVal from three
// plain text files with the Control panel's checks. 0 written, 2 refused (nothing written).
int RunSetListsVerb(MonitorServices& services, MonitorProgram& program,
                    std::string_view directoriesFile, std::string_view scriptsFile,
                    std::string_view contentFile);
