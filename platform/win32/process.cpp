#include "platform/process.h"

#include <windows.h>
#include <tlhelp32.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/code_page.h"
#include "platform/win32/command_line.h"

namespace plat {
namespace {

// After TerminateProcess, how long a caller that starts a replacement next waits for it to go.
constexpr DWORD kKillWaitMs = 2000;

std::u16string WithoutLongPrefix(std::u16string path) {
  if (path.starts_with(u"\\\\?\\")) path.erase(0, 4);
  return path;
}

}  // namespace

bool SnapshotProcesses(std::vector<ProcessEntry>* entries) {
  entries->clear();
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    ProcessEntry process;
    process.id = entry.th32ProcessID;
    process.exeFileName = WideToGbk(reinterpret_cast<const char16_t*>(entry.szExeFile));
    entries->push_back(std::move(process));
  }
  CloseHandle(snapshot);
  return !entries->empty();
}

uint32_t CurrentProcessId() { return GetCurrentProcessId(); }

// Windows names are case-blind, and the long-path prefix is no part of the name.
bool ProcessRunsProgram(uint32_t id, std::string_view gbkProgramPath) {
  const std::u16string program = WithoutLongPrefix(GbkToWide(gbkProgramPath));
  if (program.empty()) return false;
  const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
  if (process == nullptr) return false;
  std::u16string image(32768, u'\0');
  DWORD length = static_cast<DWORD>(image.size());
  const BOOL got =
      QueryFullProcessImageNameW(process, 0, reinterpret_cast<wchar_t*>(image.data()), &length);
  CloseHandle(process);
  if (!got) return false;
  image.resize(length);
  image = WithoutLongPrefix(std::move(image));
  return CompareStringOrdinal(reinterpret_cast<const wchar_t*>(image.c_str()),
                              static_cast<int>(image.size()),
                              reinterpret_cast<const wchar_t*>(program.c_str()),
                              static_cast<int>(program.size()), TRUE) == CSTR_EQUAL;
}

ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), id_(std::exchange(other.id_, 0)) {}

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, -1);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

ProcessHandle::~ProcessHandle() { Close(); }

void ProcessHandle::Close() {
  if (handle_ >= 0) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
  id_ = 0;
}

// Only the rights the termination needs: full access is refused for more processes than
// terminate access, and the handle keeps naming this process after its identifier is reused.
bool OpenProcess(uint32_t id, ProcessHandle* handle) {
  handle->Close();
  if (id == 0) return false;
  const HANDLE process = ::OpenProcess(
      PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
  if (process == nullptr) return false;
  handle->handle_ = reinterpret_cast<intptr_t>(process);
  handle->id_ = id;
  return true;
}

// Windows has no request to end that a console program could be sent from here: the process is
// ended at once, as the original does. Nothing of the console needs putting back afterwards.
bool TerminateProcess(ProcessHandle& handle, uint32_t exitCode) {
  if (!handle.IsOpen()) return false;
  const auto process = reinterpret_cast<HANDLE>(handle.handle_);
  // One that has ended already is not told anything (Wine would accept the call).
  if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0) return false;
  if (!::TerminateProcess(process, exitCode)) return false;
  // A caller that starts a replacement next must not find this one still running.
  WaitForSingleObject(process, kKillWaitMs);
  return true;
}

// A console program started from the dialog gets a console of its own, so nothing typed at
// another console reaches it.
bool CreateProcessFromCommandLine(std::string_view gbkCommandLine) {
  std::u16string commandLine = GbkToWide(gbkCommandLine);
  if (!win::NamesProgram(commandLine)) return false;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(nullptr, reinterpret_cast<wchar_t*>(commandLine.data()), nullptr, nullptr,
                      FALSE, 0, nullptr, nullptr, &startup, &started)) {
    return false;
  }
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  return true;
}

std::string_view WebBrowserLauncher() { return "explorer.exe"; }

}  // namespace plat
