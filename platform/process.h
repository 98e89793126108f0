#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Processes as the Control panel sees them: a picture of the running processes, opening one to
// terminate it, and starting a program from a command line without waiting for it.
namespace plat {

struct ProcessEntry {
  uint32_t id = 0;
  // The file name of the process's executable without its directory, GBK.
  std::string exeFileName;
};

// CreateToolhelp32Snapshot with Process32First/Next. The running processes at this moment, in the platform's order. False when the list cannot be
// examined; an empty list also counts as that, since the caller itself is always running.
bool SnapshotProcesses(std::vector<ProcessEntry>* entries);

uint32_t CurrentProcessId();  // GetCurrentProcessId

// QueryFullProcessImageNameW compared with a path. Whether process `id` runs the program file
// at `gbkProgramPath` (drive form): that very file, or the file that had that path when the
// process started and has since been replaced (an upgrade). False when it cannot be told.
bool ProcessRunsProgram(uint32_t id, std::string_view gbkProgramPath);

// A process opened for termination. It keeps naming the process it was opened on even when
// that process ends and its identifier is given to another one.
class ProcessHandle {
 public:
  ProcessHandle() = default;
  ProcessHandle(const ProcessHandle&) = delete;
  ProcessHandle& operator=(const ProcessHandle&) = delete;
  ProcessHandle(ProcessHandle&& other) noexcept;
  ProcessHandle& operator=(ProcessHandle&& other) noexcept;
  ~ProcessHandle();
  bool IsOpen() const { return handle_ >= 0; }
  void Close();

 private:
  friend bool OpenProcess(uint32_t id, ProcessHandle* handle);
  friend bool TerminateProcess(ProcessHandle& handle, uint32_t exitCode);
  // A pidfd, or a Windows process HANDLE.
  intptr_t handle_ = -1;
  uint32_t id_ = 0;
};

// OpenProcess(PROCESS_ALL_ACCESS). Opens the process with full rights. False when it does not exist or may not be opened.
bool OpenProcess(uint32_t id, ProcessHandle* handle);
// How long a process asked to end gets before it is ended without a say.
inline constexpr int kStopGraceMs = 2500;

// TerminateProcess. Asks the process to end (SIGTERM, so it can clean up) and, when it is still
// there after kStopGraceMs, ends it at once (SIGKILL). Returns once it has ended, or after a
// further 2 seconds. True when it was told to end.
bool TerminateProcess(ProcessHandle& handle, uint32_t exitCode);

// CreateProcessA. Starts a program from a GBK command line, split into program and arguments by the Windows
// quoting rules. The program is the first item: a drive-form path names that file, a bare name
// is searched for the way the platform finds programs. No shell is ever involved, no handle of
// ours is inherited, the new process gets our environment and current directory and outlives
// us. Never waits for it. True when the process was created.
bool CreateProcessFromCommandLine(std::string_view gbkCommandLine);

// The program that opens a web address in the user's default browser.
std::string_view WebBrowserLauncher();

}  // namespace plat
