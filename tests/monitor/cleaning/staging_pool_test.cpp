// The pool that works on a group's files side by side: every file once, the caller back only
// when all are done, round after round.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "monitor/cleaning/staging_pool.h"
#include "tests/support/test_labels.h"

QOD_LABELS(StagingPool, "threads");
TEST(StagingPool, EachIndexRunsOnceAndTheCallerReturnsWhenAllAreDone) {
  StagingPool pool(3);
  for (size_t count : {0u, 1u, 2u, 7u, 300u}) {
    for (int round = 0; round < 20; ++round) {
      std::vector<std::atomic<int>> runs(count);
      std::atomic<size_t> done{0};
      pool.Run(count, [&](size_t i) {
        runs[i].fetch_add(1);
        done.fetch_add(1);
      });
      EXPECT_EQ(done.load(), count);
      for (size_t i = 0; i < count; ++i) ASSERT_EQ(runs[i].load(), 1) << i << " of " << count;
    }
  }
}

TEST(StagingPool, WorkIsSharedBetweenThreads) {
  StagingPool pool(2);
  std::mutex lock;
  std::set<std::thread::id> threads;
  std::atomic<size_t> arrived{0};
  // Each index waits until a second one has started, which only another thread can start.
  pool.Run(2, [&](size_t) {
    {
      std::lock_guard<std::mutex> hold(lock);
      threads.insert(std::this_thread::get_id());
    }
    arrived.fetch_add(1);
    while (arrived.load() < 2) std::this_thread::yield();
  });
  EXPECT_EQ(threads.size(), 2u);
}
