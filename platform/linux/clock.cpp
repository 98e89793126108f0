/*
 * Ticks come from the monotonic clock and dates from the system's wall clock, so changing the
 * system time moves Now but not TickCount.
 */
#include "platform/clock.h"

#include <time.h>

#include <cerrno>

namespace plat {
namespace {

class MonotonicClock final : public Clock {
 public:
  uint32_t TickCount() override {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    // The cast wraps the tick to 0 after 4294967296 ms, about 49.7 days.
    return static_cast<uint32_t>(ms);
  }

  int64_t Now() override { return static_cast<int64_t>(time(nullptr)); }

  bool LocalTime(int64_t seconds, std::tm* out) override {
    time_t t = static_cast<time_t>(seconds);
    return localtime_r(&t, out) != nullptr;
  }

  void SleepMs(uint32_t ms) override {
    struct timespec left {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // nanosleep puts the unslept time back into left, so an interrupted sleep resumes rather than
    // starting over.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
  }

  // The steady clock the wait measures is CLOCK_MONOTONIC, the tick's own source.
  bool WaitForEvent(WakeEvent& event, uint32_t ms) override { return event.WaitRealMs(ms); }
};

}  // namespace

Clock& SystemClock() {
  static MonotonicClock clock;
  return clock;
}

}  // namespace plat
