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
      {SIGTERM, 0, true},       {SIGHUP, 0, true},         {SIGINT, 0, true},
      {SIGQUIT, 0, true},       {SIGQUIT, SIGINT, false},
      {SIGTERM, SIGTERM, true}, {SIGTERM, SIGINT, false},  {SIGINT, SIGINT, false},
  };
  for (const Case& c : cases) {
    const int status = ChildStatus(c.first, c.second);
    ASSERT_TRUE(WIFEXITED(status)) << c.first << " " << c.second;
    EXPECT_EQ(WEXITSTATUS(status), c.endsByItself ? 0 : 128 + SIGINT) << c.first << " " << c.second;
  }
}

}  // namespace
