#pragma once
#include <cstdint>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/system_log.h"

// What the Monitor takes from the world and a test substitutes: time, the console and the
// system log.
struct MonitorServices {
  plat::Clock& clock;
  plat::Console& console;
  plat::SystemLog& systemLog;
  // Length of one second of the exit countdown.
  uint32_t countdownSecondMs = 1000;
};
