#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "monitor/services/monitor_services.h"

// Starts the administrator's OnCleanCommand after each cleaning or finding, with the event, the
// count and the file's Linux path as its last three arguments. A slow or failing command must
// never hold up or stop the cleaning: runs are queued and started by a keeper thread, at most
// `kMaxRunning` at a time, each ended after its time limit; failures go to the console and the
// run log.
class CleanCommandRunner {
 public:
  static constexpr size_t kMaxRunning = 10;
  static constexpr uint32_t kRunLimitMs = 30000;
  // Runs waiting beyond this are dropped and counted: a burst of thousands of cleanings must not
  // pile up thousands of mails.
  static constexpr size_t kQueueLimit = 1000;

  // An empty `gbkCommandLine` means no command: Notify does nothing then.
  CleanCommandRunner(MonitorServices& services, std::string executableDirectory,
                     std::string gbkCommandLine, uint32_t runLimitMs = kRunLimitMs);
  CleanCommandRunner(const CleanCommandRunner&) = delete;
  CleanCommandRunner& operator=(const CleanCommandRunner&) = delete;
  ~CleanCommandRunner();

  bool IsSet() const { return !commandLine_.empty(); }
  // Queues one run; never waits. `file` is in drive form, long or short.
  void Notify(std::string_view event, int64_t count, std::u16string_view file);
  // Ends the keeper. With `waitForAll` every queued run is still made and waited for (a
  // one-shot scan); otherwise queued runs are dropped and running ones are ended (a stopping
  // Monitor has no time to wait out a slow command).
  void Finish(bool waitForAll);

 private:
  struct Run {
    std::string event;
    int64_t count;
    std::u16string file;
  };
  void Keep();
  void Report(const std::string& gbkText);

  MonitorServices& services_;
  const std::string executableDirectory_;
  const std::string commandLine_;
  const uint32_t runLimitMs_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<Run> queue_;
  uint64_t dropped_ = 0;
  bool finishing_ = false;
  bool waitForAll_ = false;
  std::thread keeper_;
};
