#pragma once
#include <functional>

namespace plat {

// SetConsoleCtrlHandler. Requests from outside to end the program (on Linux SIGTERM, SIGINT and
// SIGQUIT, as a service manager or a terminal sends them) are met by `onRequest`, on a thread of
// the platform's, once for the first request; a further interrupt (SIGINT) ends the process at
// once with 128 + its number, for an operator who will not wait.
// A hang-up (SIGHUP, which a service manager's reload sends) is no stop by itself: until the
// first stop request each one is handed to `onHangUp` on the same thread, which says whether the
// program takes it as a stop request all the same (it then is one, met by `onRequest`); without
// `onHangUp`, and after a stop request, hang-ups are ignored. Windows has no hang-up and never
// calls it.
// Called first thing in the program, before any other thread exists, since on Linux every thread
// must leave these signals to that one thread. False when the requests cannot be watched.
bool WatchStopRequests(std::function<void()> onRequest,
                       std::function<bool()> onHangUp = nullptr);

}  // namespace plat
