#pragma once
#include <cstddef>
#include <functional>

// Threads kept for the program's life that take a share of one group's files: the reading,
// cleaning and staging of a file is its own, so the files of a group are worked on side by
// side, one core each. Threads live as long as the program so that what each keeps for itself
// (the prefilter's scratch space) is made once.
class StagingPool {
 public:
  // The pool of this process: one thread fewer than the machine has cores (the caller is one of
  // the workers), at most three.
  static StagingPool& Shared();

  explicit StagingPool(size_t helpers);
  ~StagingPool();
  StagingPool(const StagingPool&) = delete;
  StagingPool& operator=(const StagingPool&) = delete;

  // Runs work(0) ... work(count - 1), each exactly once, on the caller and the pool's threads,
  // and returns when all have returned. `work` must not throw. One caller at a time.
  void Run(size_t count, const std::function<void(size_t)>& work);

  size_t helpers() const;

 private:
  struct State;
  State* state_;
};
