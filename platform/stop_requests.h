#pragma once
#include <functional>

namespace plat {

// SetConsoleCtrlHandler. Requests from outside to end the program (on Linux SIGTERM, SIGINT,
// SIGHUP and SIGQUIT, as a service manager, a terminal or a hang-up sends them) are met by
// `onRequest`, on a thread of the platform's, once for the first request; a further interrupt
// (SIGINT) ends the process at once with 128 + its number, for an operator who will not wait.
// Called first thing in the program, before any other thread exists, since on Linux every thread
// must leave these signals to that one thread. False when the requests cannot be watched.
bool WatchStopRequests(std::function<void()> onRequest);

}  // namespace plat
