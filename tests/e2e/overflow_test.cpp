// Bursts beyond what the system's change queue holds: every infected file still ends clean, and
// the Monitor says that changes were lost.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/monitor_install.h"
#include "tests/support/test_labels.h"

namespace fs = std::filesystem;

namespace {

const std::string kInjection = "<script src=\"http://spam.example/x.js\"></script>";
const std::string kPage = "<?php echo 'page'; ?>\n";
constexpr char kQueueLimit[] = "/proc/sys/fs/inotify/max_queued_events";
constexpr char kLostMessage[] = "系统的文件改动队列溢出";

// Lowers the system's queue for the instances made while it lives; the Monitor's instance keeps
// the size it was made with, so the old value goes back as soon as the Monitor watches.
class SmallKernelQueue {
 public:
  explicit SmallKernelQueue(int events) {
    std::ifstream(kQueueLimit) >> old_;
    std::ofstream out(kQueueLimit);
    ok_ = old_ > 0 && (out << events) && out.flush();
  }
  ~SmallKernelQueue() { Restore(); }
  bool ok() const { return ok_; }
  void Restore() {
    if (ok_) std::ofstream(kQueueLimit) << old_;
    ok_ = false;
  }

 private:
  int old_ = 0;
  bool ok_ = false;
};

// Infects files[from, to) from four writers at once.
void WriteAll(const std::vector<std::string>& files, size_t from, size_t to) {
  std::vector<std::thread> writers;
  for (size_t w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      for (size_t i = from + w; i < to; i += 4) WriteHostFile(files[i], kPage + kInjection);
    });
  }
  for (std::thread& writer : writers) writer.join();
}

// Files of `files` not yet clean, polled until none is left or `seconds` have passed.
size_t WaitUntilClean(const std::vector<std::string>& files, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  size_t left = files.size();
  while (left > 0 && std::chrono::steady_clock::now() < deadline) {
    left = 0;
    for (const std::string& file : files) left += ReadHostFile(file) != kPage;
    if (left > 0) usleep(500000);
  }
  return left;
}

QOD_LABELS(Overflow, "slow");
TEST(Overflow, BurstBeyondASmallKernelQueueIsCleanedAndReported) {
  if (access(kQueueLimit, W_OK) != 0) GTEST_SKIP() << "needs root to lower the system's queue";
  MonitorInstall install;
  const std::string www = install.driveC() + "/www";
  std::vector<std::string> files;
  for (int d = 0; d < 50; ++d) {
    for (int f = 0; f < 50; ++f) {
      files.push_back(www + "/old" + std::to_string(d) + "/f" + std::to_string(f) + ".php");
      WriteHostFile(files.back(), kPage);
    }
  }
  install.Configure({"C:\\www"}, {".php"}, {kInjection});
  SmallKernelQueue queue(256);
  ASSERT_TRUE(queue.ok());
  install.Start({{"/FileRep"}});
  ASSERT_TRUE(install.WaitForConsole("文件监控已运行")) << install.Console();
  queue.Restore();

  // 2,500 existing files infected in place and 2,500 new ones in 50 new directories while the
  // Monitor is stopped: the queue of 256 events overflows whatever the speed of its reader.
  for (int d = 0; d < 50; ++d) {
    for (int f = 0; f < 50; ++f) {
      files.push_back(www + "/new" + std::to_string(d) + "/f" + std::to_string(f) + ".php");
    }
  }
  ASSERT_TRUE(install.Pause());
  WriteAll(files, 0, files.size());
  install.Kill(SIGCONT);

  EXPECT_EQ(WaitUntilClean(files, 400), 0u);
  EXPECT_NE(install.Console().find(kLostMessage), std::string::npos) << "no overflow was seen";
  const MonitorRun run = install.Stop();
  EXPECT_EQ(run.exitCode, 1) << run.errors;
}

TEST(Overflow, BurstWhileTheMonitorIsPausedIsCleaned) {
  MonitorInstall install;
  const std::string www = install.driveC() + "/www";
  // Watched before the burst: what is written into a directory the Monitor has not seen yet
  // is found by the walk of that directory, not by a change in the queue.
  for (int d = 0; d < 40; ++d) fs::create_directories(www + "/d" + std::to_string(d));
  install.Configure({"C:\\www"}, {".php"}, {kInjection});
  install.Start({{"/FileRep"}});
  ASSERT_TRUE(install.WaitForConsole("文件监控已运行")) << install.Console();

  std::vector<std::string> files;
  for (int d = 0; d < 40; ++d) {
    for (int f = 0; f < 500; ++f) {
      files.push_back(www + "/d" + std::to_string(d) + "/f" + std::to_string(f) + ".php");
    }
  }
  // A quarter written while it runs, the rest while it is stopped (the default queue of 16,384
  // events cannot hold three events of each of 15,000 files).
  WriteAll(files, 0, files.size() / 4);
  ASSERT_TRUE(install.Pause());
  WriteAll(files, files.size() / 4, files.size());
  install.Kill(SIGCONT);

  EXPECT_EQ(WaitUntilClean(files, 500), 0u);
  EXPECT_NE(install.Console().find(kLostMessage), std::string::npos);
  const MonitorRun run = install.Stop();
  EXPECT_EQ(run.exitCode, 1) << run.errors;
}

}  // namespace
