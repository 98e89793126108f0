#include <cstdlib>

#include "monitor/startup/monitor_startup.h"

namespace {

// Tests shorten the exit countdown so that they need not wait 30 seconds for every early stop.
uint32_t CountdownSecondMs() {
  const char* value = std::getenv("QODFILEREP_COUNTDOWN_SECOND_MS");
  if (value == nullptr || *value == '\0') return 1000;
  long ms = std::strtol(value, nullptr, 10);
  return ms >= 0 && ms <= 1000 ? static_cast<uint32_t>(ms) : 1000;
}

}  // namespace

int main(int argc, char** argv) {
  MonitorServices services{plat::SystemClock(), plat::StandardConsole(), plat::SystemLogSink(),
                           CountdownSecondMs()};
  static MonitorProgram program;
  return RunMonitor(argc, argv, services, program);
}
