#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "monitor/run/monitor_startup.h"
#include "monitor/services/service_console.h"
#include "platform/service_manager.h"

namespace {

// Tests shorten the exit countdown so that they need not wait 30 seconds for every early stop.
uint32_t CountdownSecondMs() {
  const char* value = std::getenv("QODFILEREP_COUNTDOWN_SECOND_MS");
  if (value == nullptr || *value == '\0') return 1000;
  long ms = std::strtol(value, nullptr, 10);
  return ms >= 0 && ms <= 1000 ? static_cast<uint32_t>(ms) : 1000;
}

// QODFILEREP_TRACE_FILE names a file that receives one line per classified change.
std::function<void(std::string_view)> TraceToFile() {
  const char* path = std::getenv("QODFILEREP_TRACE_FILE");
  if (path == nullptr || *path == '\0') return nullptr;
  std::FILE* file = std::fopen(path, "ae");
  if (file == nullptr) return nullptr;
  return [file](std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), file);
    std::fputc('\n', file);
    std::fflush(file);  // a test reads it while the Monitor runs
  };
}

}  // namespace

int main(int argc, char** argv) {
  // Once, at the start: the console and every check of the flag follow this one answer.
  const plat::ServiceManagerFacts manager = plat::FindServiceManager();
  static ServiceConsole serviceConsole(plat::StandardConsole());
  plat::Console& console = manager.present ? serviceConsole : plat::StandardConsole();
  MonitorServices services{plat::SystemClock(), console, plat::SystemLogSink(),
                           CountdownSecondMs(), TraceToFile()};
  services.underServiceManager = manager.present;
  if (manager.listens) {
    services.notify = [](std::string_view assignments) { plat::NotifyServiceManager(assignments); };
  }
  static MonitorProgram program(plat::SystemClock());
  return RunMonitor(argc, argv, services, program);
}
