#include "platform/stop_requests.h"
#include "tests/support/test_labels.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace {

// In a child of its own: the requests are process-wide.
int ChildStatus(int firstSignal, int secondSignal) {
  const pid_t child = fork();
  if (child == 0) {
    std::atomic<bool> met{false};
    if (!plat::WatchStopRequests([&met] { met = true; })) _exit(2);
    kill(getpid(), firstSignal);
    for (int i = 0; i < 500 && !met; ++i) usleep(2000);
    if (!met) _exit(3);
    // The orderly stop is under way; a second request arrives.
    if (secondSignal != 0) kill(getpid(), secondSignal);
    usleep(200000);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

QOD_LABELS(StopRequestsTest, "threads");
TEST(StopRequestsTest, FirstRequestIsMetOnceASecondInterruptEndsAtOnce) {
  struct Case {
    int first, second;
    bool endsByItself;  // the child reaches its own exit (0) rather than 128 + SIGINT
  } cases[] = {
      {SIGTERM, 0, true},       {SIGINT, 0, true},
      {SIGQUIT, 0, true},       {SIGQUIT, SIGINT, false},
      {SIGTERM, SIGTERM, true}, {SIGTERM, SIGINT, false},  {SIGINT, SIGINT, false},
  };
  for (const Case& c : cases) {
    const int status = ChildStatus(c.first, c.second);
    ASSERT_TRUE(WIFEXITED(status)) << c.first << " " << c.second;
    EXPECT_EQ(WEXITSTATUS(status), c.endsByItself ? 0 : 128 + SIGINT) << c.first << " " << c.second;
  }
}

// Waits up to a second for `done`.
template <typename Done>
bool Soon(Done done) {
  for (int i = 0; i < 500 && !done(); ++i) usleep(2000);
  return done();
}

// A hang-up is no stop request: each one is handed on, and it stops only when the program says
// it is one. The child's exit code names the first expectation that failed.
int HangUpChildStatus(bool isStop, int afterwards) {
  const pid_t child = fork();
  if (child == 0) {
    std::atomic<bool> met{false};
    std::atomic<int> hangUps{0};
    if (!plat::WatchStopRequests([&met] { met = true; },
                                 [&hangUps, isStop] {
                                   ++hangUps;
                                   return isStop;
                                 })) {
      _exit(2);
    }
    // One at a time: hang-ups sent together are one pending signal.
    for (int i = 1; i <= 3 && !isStop; ++i) {
      kill(getpid(), SIGHUP);
      if (!Soon([&] { return hangUps == i; })) _exit(3);
      if (met) _exit(4);
    }
    kill(getpid(), isStop ? SIGHUP : SIGTERM);
    if (!Soon([&] { return met.load(); })) _exit(5);
    const int before = hangUps;
    // After the stop request a hang-up reaches nobody; a second interrupt still ends at once.
    kill(getpid(), SIGHUP);
    usleep(100000);
    if (hangUps != before) _exit(6);
    if (afterwards != 0) kill(getpid(), afterwards);
    usleep(200000);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

TEST(StopRequestsTest, HangUpsAreHandedOnAndStopOnlyWhenTheProgramSaysSo) {
  struct Case {
    bool isStop;
    int afterwards;
    int exitCode;
  } cases[] = {
      {false, 0, 0}, {false, SIGINT, 128 + SIGINT}, {true, 0, 0}, {true, SIGINT, 128 + SIGINT},
  };
  for (const Case& c : cases) {
    const int status = HangUpChildStatus(c.isStop, c.afterwards);
    ASSERT_TRUE(WIFEXITED(status)) << c.isStop << " " << c.afterwards << " status " << status;
    EXPECT_EQ(WEXITSTATUS(status), c.exitCode) << c.isStop << " " << c.afterwards;
  }

  // Without anyone to hand them to, hang-ups are ignored, and the process lives on.
  const pid_t child = fork();
  if (child == 0) {
    std::atomic<bool> met{false};
    if (!plat::WatchStopRequests([&met] { met = true; })) _exit(2);
    kill(getpid(), SIGHUP);
    usleep(100000);
    _exit(met ? 3 : 0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
