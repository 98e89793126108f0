#include "panel/monitor_process.h"

#include <vector>

#include "common/exe_directory.h"
#include "common/gbk_text.h"
#include "platform/process.h"

namespace {

bool IsMonitor(const plat::ProcessEntry& entry) {
  return EqualsIgnoreAsciiCase(entry.exeFileName, kMonitorProgramName);
}

}  // namespace

int FindMonitorProcess() {
  std::vector<plat::ProcessEntry> entries;
  if (!plat::SnapshotProcesses(&entries) || entries.empty()) return 0;
  for (const plat::ProcessEntry& entry : entries) {
    if (IsMonitor(entry)) return 1;
  }
  return 2;
}

int TerminateMonitorProcesses() {
  std::vector<plat::ProcessEntry> entries;
  if (!plat::SnapshotProcesses(&entries) || entries.empty()) return 0;
  const uint32_t self = plat::CurrentProcessId();
  int result = 2;
  for (const plat::ProcessEntry& entry : entries) {
    if (entry.id == self || !IsMonitor(entry)) continue;
    plat::ProcessHandle handle;
    if (!plat::OpenProcess(entry.id, &handle)) {
      result = 0;
      continue;
    }
    result = plat::TerminateProcess(handle, 0) ? 1 : 0;
  }
  return result;
}

bool LaunchCommandLine(std::string_view commandLine) {
  if (commandLine.empty()) return false;
  return plat::CreateProcessFromCommandLine(commandLine);
}
