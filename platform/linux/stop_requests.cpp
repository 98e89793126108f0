#include "platform/stop_requests.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <system_error>
#include <thread>

#include "platform/console.h"

namespace plat {

bool WatchStopRequests(std::function<void()> onRequest, std::function<bool()> onHangUp) {
  sigset_t requests;
  sigemptyset(&requests);
  sigaddset(&requests, SIGTERM);
  sigaddset(&requests, SIGINT);
  // Taken here too, for its default would end the process where a reload is asked for.
  sigaddset(&requests, SIGHUP);
  // Its default would end the process on the spot, with the burst's log lines unwritten.
  sigaddset(&requests, SIGQUIT);
  // Blocked here, so in every thread started later: only sigwait below ever takes them.
  if (pthread_sigmask(SIG_BLOCK, &requests, nullptr) != 0) return false;
  try {
    std::thread([requests, onRequest = std::move(onRequest), onHangUp = std::move(onHangUp)] {
      bool requested = false;
      for (;;) {
        int signal = 0;
        if (sigwait(&requests, &signal) != 0) continue;
        // A hang-up never ends the process at once: only the program's answer makes it a stop.
        if (signal == SIGHUP && (requested || !onHangUp || !onHangUp())) continue;
        if (!requested) {
          requested = true;
          onRequest();
        } else if (signal == SIGINT) {
          RestoreTerminalModes();
          _exit(128 + SIGINT);
        }
      }
    }).detach();
  } catch (const std::system_error&) {
    pthread_sigmask(SIG_UNBLOCK, &requests, nullptr);
    return false;
  }
  return true;
}

}  // namespace plat
