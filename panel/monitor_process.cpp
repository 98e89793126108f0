/*
 * Finds and ends this install's Monitor processes by walking a snapshot of the process list, and
 * starts programs from a command line. A process counts only when both its file name and its
 * program path match; the name is compared first, so the path is checked only for entries that
 * already fit.
 */
#include "panel/monitor_process.h"

#include <vector>

#include "common/exe_directory.h"
#include "common/gbk_text.h"
#include "platform/process.h"

namespace {

// Only this install's Monitor: another install's, or one a service manager runs from
// elsewhere, is none of this panel's business.
bool IsOwnMonitor(const plat::ProcessEntry& entry, std::string_view monitorPath) {
  return EqualsIgnoreAsciiCase(entry.exeFileName, ProgramFileName(kMonitorProgramName)) &&
         plat::ProcessRunsProgram(entry.id, monitorPath);
}

}  // namespace

std::string OwnMonitorPath(const std::string& exeDirectory) {
  return CollapsedPath(exeDirectory + "\\" + ProgramFileName(kMonitorProgramName));
}

int FindMonitorProcess(std::string_view monitorPath) {
  std::vector<plat::ProcessEntry> entries;
  // The calling process should itself be listed, so an empty snapshot is treated as a failure, not
  // as none found.
  if (!plat::SnapshotProcesses(&entries) || entries.empty()) return 0;
  for (const plat::ProcessEntry& entry : entries) {
    if (IsOwnMonitor(entry, monitorPath)) return 1;
  }
  return 2;
}

int TerminateMonitorProcesses(std::string_view monitorPath) {
  std::vector<plat::ProcessEntry> entries;
  if (!plat::SnapshotProcesses(&entries) || entries.empty()) return 0;
  const uint32_t self = plat::CurrentProcessId();
  // Stays 2 until a match overwrites it, so the last match decides: a failed open followed by a
  // successful end returns 1.
  int result = 2;
  for (const plat::ProcessEntry& entry : entries) {
    if (entry.id == self || !IsOwnMonitor(entry, monitorPath)) continue;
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
