#include "platform/stop_requests.h"

#include <windows.h>

#include <atomic>
#include <utility>

namespace plat {
namespace {

// The exit code a second Ctrl+C leaves, as an interrupted program's on Linux (128 + SIGINT).
constexpr UINT kInterruptedExit = 130;
// How long the system waits on a closing console, a log-off or a shutdown before it ends the
// process anyway: the orderly stop runs meanwhile.
constexpr DWORD kCloseWaitMs = 5000;

std::function<void()>& Handler() {
  static std::function<void()>& handler = *new std::function<void()>;
  return handler;
}

std::atomic<bool> requested{false};

// Called by the system on a thread of its own for each console event.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  const bool first = !requested.exchange(true);
  if (first) {
    Handler()();
  } else if (event == CTRL_C_EVENT) {
    // At once, as _exit: no exit handler may wait on a lock another thread holds.
    ::TerminateProcess(GetCurrentProcess(), kInterruptedExit);
  }
  // Returning from these ends the process at once: the stop gets the time the system allows.
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    Sleep(kCloseWaitMs);
  }
  return TRUE;
}

}  // namespace

// No console event is a hang-up: `onHangUp` is never called.
bool WatchStopRequests(std::function<void()> onRequest, std::function<bool()> /*onHangUp*/) {
  Handler() = std::move(onRequest);
  // A program started in a process group of its own begins with Ctrl+C ignored; this one
  // answers it.
  SetConsoleCtrlHandler(nullptr, FALSE);
  return SetConsoleCtrlHandler(OnConsoleEvent, TRUE) != FALSE;
}

}  // namespace plat
