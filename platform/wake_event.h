#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace plat {

// An auto-reset event (CreateEvent with bManualReset FALSE): Set wakes the thread waiting on it,
// or, when none waits, the next wait returns at once; either way one wait consumes it. A Set
// between a waiter's last look at its work and its wait is therefore never lost.
class WakeEvent {
 public:
  void Set() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      set_ = true;
    }
    changed_.notify_all();
  }

  // Consumes a pending Set without waiting; whether there was one.
  bool TakeIfSet() {
    std::lock_guard<std::mutex> hold(lock_);
    const bool was = set_;
    set_ = false;
    return was;
  }

  // Waits up to `ms` of real (steady) time for a Set; whether one came.
  bool WaitRealMs(uint32_t ms) {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait_for(hold, std::chrono::milliseconds(ms), [this] { return set_; });
    const bool was = set_;
    set_ = false;
    return was;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool set_ = false;
};

}  // namespace plat
