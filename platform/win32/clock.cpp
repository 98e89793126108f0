/*
 * Serves the Clock interface from the Win32 tick counter, the C library's time functions and
 * Sleep, through one shared object.
 */
#include "platform/clock.h"

#include <windows.h>

#include <ctime>

namespace plat {
namespace {

class TickClock final : public Clock {
 public:
  // Milliseconds since system start; the count wraps to 0 after about 49.7 days, so intervals must
  // be taken as unsigned differences.
  uint32_t TickCount() override { return GetTickCount(); }

  int64_t Now() override { return static_cast<int64_t>(time(nullptr)); }

  bool LocalTime(int64_t seconds, std::tm* out) override {
    const time_t t = static_cast<time_t>(seconds);
    return localtime_s(out, &t) == 0;
  }

  void SleepMs(uint32_t ms) override { Sleep(ms); }

  bool WaitForEvent(WakeEvent& event, uint32_t ms) override { return event.WaitRealMs(ms); }
};

}  // namespace

Clock& SystemClock() {
  static TickClock clock;
  return clock;
}

}  // namespace plat
