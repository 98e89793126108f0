#pragma once
#include <cstdint>
#include <ctime>

#include "platform/wake_event.h"

namespace plat {

// Time as the core sees it. Tests hand the core a clock they move by hand, so quiet periods,
// expiry, tick wrap and "created 24 hours ago" need no sleeping.
class Clock {
 public:
  virtual ~Clock() = default;
  // GetTickCount: 32-bit millisecond tick; wraps after 49.7 days like the tick it stands for.
  virtual uint32_t TickCount() = 0;
  // Calendar time in seconds since the epoch.
  virtual int64_t Now() = 0;
  // Local broken-down time of a calendar time; false when it cannot be converted.
  virtual bool LocalTime(int64_t seconds, std::tm* out) = 0;
  virtual void SleepMs(uint32_t ms) = 0;  // Sleep
  // WaitForSingleObject on an auto-reset event: returns once `event` is set (true) or `ms` of
  // this clock's time have passed (false). A clock moved by hand moves by `ms` instead.
  virtual bool WaitForEvent(WakeEvent& event, uint32_t ms) = 0;
};

Clock& SystemClock();

}  // namespace plat
