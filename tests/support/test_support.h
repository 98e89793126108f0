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

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

extern char** environ;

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
  // A set event returns at once; otherwise the whole wait passes, as a sleep does.
  bool WaitForEvent(plat::WakeEvent& event, uint32_t ms) override {
    if (event.TakeIfSet()) return true;
    SleepMs(ms);
    return false;
  }
};

// A second process that holds a file exclusively for a while, as the other program's writer
// would.
class Holder {
 public:
  Holder(const std::string& drivePath, int ms) {
    std::string bin = std::string(QOD_TEST_BIN_DIR) + "/test_file_holder";
    std::string msText = std::to_string(ms);
    char* argv[] = {bin.data(), const_cast<char*>(drivePath.c_str()), const_cast<char*>("exclusive"),
                    msText.data(), nullptr};
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    EXPECT_EQ(posix_spawn(&pid_, bin.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    char buf[5] = {};
    EXPECT_EQ(read(fds[0], buf, 4), 4);  // "held": the file is open
    close(fds[0]);
  }
  ~Holder() {
    int status;
    waitpid(pid_, &status, 0);
  }

 private:
  pid_t pid_ = -1;
};

