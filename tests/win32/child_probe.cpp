// A program for the process tests to start: "sleep" waits for a minute; "spawn" starts another
// "sleep" of itself and then waits ("leave": and then ends); "args" writes each of its arguments
// (UTF-16) and a zero unit after each to standard output; "exit N" ends with code N; "stop"
// watches stop requests and sends itself Ctrl+C twice on a console of its own (107 when it can
// have none).
#include <windows.h>
#include <shellapi.h>

#include <cwchar>
#include <string>

#include "platform/stop_requests.h"

namespace {

int InterruptTwice() {
  static HANDLE seen = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  static DWORD handlerThread = 0;
  if (!plat::WatchStopRequests([] {
        handlerThread = GetCurrentThreadId();
        SetEvent(seen);
      })) {
    return 103;
  }
  // A console of its own, so the interrupts reach no other program.
  FreeConsole();
  AllocConsole();
  if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) return 107;
  if (WaitForSingleObject(seen, 10000) != WAIT_OBJECT_0) return 104;
  if (handlerThread == GetCurrentThreadId()) return 105;
  // The second one ends the process with 130 before this wait is over.
  GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
  Sleep(10000);
  return 106;
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (args == nullptr || count < 2) return 100;
  const std::wstring mode = args[1];
  if (mode == L"sleep") {
    Sleep(60000);
    return 0;
  }
  if (mode == L"spawn" || mode == L"leave") {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring line = L"\"" + std::wstring(self) + L"\" sleep";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &started)) {
      return 101;
    }
    if (mode == L"leave") return 0;
    Sleep(60000);
    return 0;
  }
  if (mode == L"args") {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    for (int i = 2; i < count; ++i) {
      DWORD written = 0;
      WriteFile(out, args[i], static_cast<DWORD>((std::wcslen(args[i]) + 1) * sizeof(wchar_t)),
                &written, nullptr);
    }
    return 0;
  }
  if (mode == L"stop") return InterruptTwice();
  if (mode == L"exit" && count > 2) return _wtoi(args[2]);
  return 102;
}
