/*
 * Spreads the indexes of one job over the calling thread and a few waiting helpers. Run publishes
 * the job under the lock and starts a new round; caller and helpers then draw indexes from a
 * shared counter until none is left. Run returns only after the last helper has left the round, so
 * the caller's function object outlives its use.
 */
#include "monitor/cleaning/staging_pool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr size_t kMostHelpers = 3;

}  // namespace

struct StagingPool::State {
  std::mutex lock;
  std::condition_variable start;
  std::condition_variable finished;
  const std::function<void(size_t)>* work = nullptr;
  size_t count = 0;
  std::atomic<size_t> next{0};
  uint64_t round = 0;   // a new round's number wakes the helpers
  size_t busy = 0;      // helpers still in the current round
  bool quit = false;
  std::vector<std::thread> threads;

  void Share() {
    // Each fetch_add hands an index to one thread only. The counter may run past count, which
    // simply ends the loop.
    for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) (*work)(i);
  }

  void Help() {
    uint64_t seen = 0;
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
      // Comparing round numbers lets a helper that was not yet waiting at the notification still
      // join.
      start.wait(hold, [&] { return quit || round != seen; });
      if (quit) return;
      seen = round;
      hold.unlock();
      Share();
      hold.lock();
      if (--busy == 0) finished.notify_one();
    }
  }
};

StagingPool& StagingPool::Shared() {
  // Never destroyed: a helper still waiting at exit holds nothing the exit needs.
  static StagingPool& pool = *new StagingPool([] {
    // hardware_concurrency may return 0; the floor of 1 keeps cores - 1 from wrapping. Eight cores
    // give 3 helpers, one core gives none.
    const size_t cores = std::max<size_t>(std::thread::hardware_concurrency(), 1);
    return std::min(cores - 1, kMostHelpers);
  }());
  return pool;
}

StagingPool::StagingPool(size_t helpers) : state_(new State) {
  state_->threads.reserve(helpers);
  for (size_t i = 0; i < helpers; ++i) state_->threads.emplace_back([this] { state_->Help(); });
}

StagingPool::~StagingPool() {
  {
    std::lock_guard<std::mutex> hold(state_->lock);
    state_->quit = true;
  }
  state_->start.notify_all();
  // The helpers use the state until they return, so they are joined before it is deleted.
  for (std::thread& thread : state_->threads) thread.join();
  delete state_;
}

size_t StagingPool::helpers() const { return state_->threads.size(); }

void StagingPool::Run(size_t count, const std::function<void(size_t)>& work) {
  State& s = *state_;
  if (s.threads.empty() || count < 2) {
    for (size_t i = 0; i < count; ++i) work(i);
    return;
  }
  {
    std::lock_guard<std::mutex> hold(s.lock);
    s.work = &work;
    s.count = count;
    s.next.store(0, std::memory_order_relaxed);
    // Helpers that find no index left are counted too, so none can stray into the next round.
    s.busy = s.threads.size();
    ++s.round;
  }
  s.start.notify_all();
  s.Share();
  std::unique_lock<std::mutex> hold(s.lock);
  s.finished.wait(hold, [&] { return s.busy == 0; });
  s.work = nullptr;
}
