#pragma once
#include <cstdint>
#include <mutex>
#include <string>

// Values of the Monitor that live for the whole run.
struct ReplacementLogState {
  std::mutex lock;
  uint32_t lineNumber = 0;
  uint32_t lastFlushTick = 0;
  std::string buffer;
};

struct MonitorProgram {
  std::string executableDirectory;  // drive form, ends in one backslash
  std::string settingsPath;
  ReplacementLogState replacementLog;
};
