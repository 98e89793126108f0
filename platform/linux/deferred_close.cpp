#include "platform/linux/deferred_close.h"

#include <unistd.h>

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

namespace plat::host {
namespace {

// Descriptors waiting at most: beyond this the caller closes its own, so a slow disk never
// runs the process out of descriptors.
constexpr size_t kMostWaiting = 64;

struct Closer {
  std::mutex lock;
  std::condition_variable more;
  std::vector<int> due;
  bool started = false;

  void Run() {
    std::vector<int> batch;
    for (;;) {
      {
        std::unique_lock<std::mutex> hold(lock);
        more.wait(hold, [&] { return !due.empty(); });
        batch.swap(due);
      }
      for (const int fd : batch) close(fd);
      batch.clear();
    }
  }
};

}  // namespace

void CloseLater(int fd) {
  if (fd < 0) return;
  // Never destroyed, and its thread never joined: descriptors still queued at exit are closed
  // by the exit itself.
  static Closer& closer = *new Closer;
  {
    std::unique_lock<std::mutex> hold(closer.lock);
    if (closer.due.size() >= kMostWaiting) {
      hold.unlock();
      close(fd);
      return;
    }
    closer.due.push_back(fd);
    if (!closer.started) {
      try {
        std::thread([] { closer.Run(); }).detach();
        closer.started = true;
      } catch (...) {
        closer.due.pop_back();
        close(fd);
        return;
      }
    }
  }
  closer.more.notify_one();
}

}  // namespace plat::host
