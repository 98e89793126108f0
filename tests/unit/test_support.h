#pragma once
// Shared helpers of the unit tests: a temporary directory seen both as a host path and in drive
// form (the default drive table maps "/" to C:), and a clock the test moves by hand.
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/clock.h"

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/qod-unit-XXXXXX";
    host_ = mkdtemp(pattern);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(host_, ignored);
  }
  const std::string& host() const { return host_; }
  std::string hostPath(const std::string& relative) const { return host_ + "/" + relative; }
  // "C:\tmp\qod-unit-XXXXXX\" + relative with backslashes.
  std::string drive(const std::string& relative = "") const {
    std::string path = "C:" + host_ + (relative.empty() ? "" : "/" + relative);
    for (char& c : path) {
      if (c == '/') c = '\\';
    }
    return path;
  }
  void write(const std::string& relative, const std::string& bytes) const {
    std::filesystem::path p = hostPath(relative);
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
  std::string read(const std::string& relative) const {
    std::ifstream in(hostPath(relative), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 private:
  std::string host_;
};

// Sleeping advances the tick and the calendar; nothing really waits.
class FakeClock : public plat::Clock {
 public:
  uint32_t tick = 1000;
  int64_t now = 1765000000;  // a fixed calendar second
  uint64_t slept = 0;
  uint32_t TickCount() override { return tick; }
  int64_t Now() override { return now; }
  bool LocalTime(int64_t seconds, std::tm* out) override {
    time_t t = static_cast<time_t>(seconds);
    return gmtime_r(&t, out) != nullptr;
  }
  void SleepMs(uint32_t ms) override {
    slept += ms;
    tick += ms;
  }
};
