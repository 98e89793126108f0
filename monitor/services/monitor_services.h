#pragma once
#include <cstdint>
#include <functional>
#include <string_view>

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
  // Receives one GBK line per classified change when set, so tests can see what each change did.
  std::function<void(std::string_view)> trace;
  // Run by a service manager (systemd), whose log takes the console: decided once at the start.
  // The console then says each thing once as a whole line, and nothing waits for a key.
  bool underServiceManager = false;
  // Takes notifications for the service manager (GBK assignments, "READY=1\nSTATUS=..."); null
  // when none listens.
  std::function<void(std::string_view)> notify = nullptr;
};
