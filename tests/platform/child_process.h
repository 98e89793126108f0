#pragma once
// Runs part of a test in a child process: as another user, or in a sandbox, without touching
// the test process itself. The child's failures are printed as usual and fail its exit code.
#include <grp.h>
#include <gtest/gtest.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include "tests/support/test_labels.h"

inline constexpr uid_t kNobody = 65534;

// 0 when `body` ran in a child without a failure.
inline int RunInChild(const std::function<void()>& body) {
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    // Threads started here count as the test's own.
    const bool singleThreaded = qod_test::SingleThreaded();
    body();
    qod_test::CheckThreadsLabel(singleThreaded);
    std::fflush(stdout);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The calling process (a child) becomes "nobody", and stays dumpable so that other processes of
// that user see its /proc entries, as they would after it started a program.
inline bool BecomeNobody() {
  return setgroups(0, nullptr) == 0 && setresgid(kNobody, kNobody, kNobody) == 0 &&
         setresuid(kNobody, kNobody, kNobody) == 0 && prctl(PR_SET_DUMPABLE, 1) == 0;
}
