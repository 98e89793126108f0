#pragma once
// Processes a test's command left behind: their ids as the command wrote them down, and which of
// them still run.
#include <signal.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// The process ids `text` lists, one a line.
inline std::vector<pid_t> ListedPids(const std::string& text) {
  std::istringstream lines(text);
  std::vector<pid_t> pids;
  for (pid_t pid; lines >> pid;) pids.push_back(pid);
  return pids;
}

// Whether `pid` still runs: a zombie waiting for its reaper runs no more.
inline bool ProcessRuns(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t end = text.rfind(')');
  return end != std::string::npos && text.compare(end, 4, ") Z ") != 0;
}

// The processes of `pids` still running once killed ones have had a few seconds to go; those
// are then ended, so a failing test leaves nothing behind.
inline std::vector<pid_t> StillRunning(const std::vector<pid_t>& pids) {
  std::vector<pid_t> left;
  for (int i = 0; i < 500; ++i) {
    left.clear();
    for (pid_t pid : pids) {
      if (ProcessRuns(pid)) left.push_back(pid);
    }
    if (left.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (pid_t pid : left) kill(pid, SIGKILL);
  return left;
}
