#pragma once
#include <cstdint>
#include <ctime>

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
};

Clock& SystemClock();

}  // namespace plat
