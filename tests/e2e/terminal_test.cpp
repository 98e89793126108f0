// The Monitor on a real terminal: the key at the closing prompt is read without echo.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "tests/e2e/monitor_install.h"

namespace {

// Reads from the terminal until `marker` has appeared or the deadline passes.
bool ReadUntil(int fd, std::string* seen, const std::string& marker, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  char buf[4096];
  while (seen->find(marker) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) return false;
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    seen->append(buf, static_cast<size_t>(n));
  }
  return true;
}

TEST(Terminal, ClosingPromptTakesOneKeyWithoutEcho) {
  MonitorInstall install;
  std::string program = install.programPath();
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("LANG", "C.UTF-8", 1);
    setenv("LC_ALL", "C.UTF-8", 1);
    setenv("QODFILEREP_SYSLOG_SOCKET", (install.root() + "/none.sock").c_str(), 1);
    execl(program.c_str(), program.c_str(), "/FileRep", static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string seen;
  // The terminal turns each LF into CR LF, so the CR LF printed arrives as CR CR LF.
  ASSERT_TRUE(ReadUntil(master, &seen, GbkToUtf8("关闭窗口！") + "\r\r\n\r\r\n\r\r\n", 10000)) << seen;
  // Let the Monitor switch the terminal to raw mode before the key arrives.
  for (int i = 0; i < 200; ++i) {
    struct termios t;
    if (tcgetattr(master, &t) == 0 && !(t.c_lflag & ECHO)) break;
    usleep(10000);
  }
  size_t before = seen.size();
  ASSERT_EQ(write(master, "k", 1), 1);
  ReadUntil(master, &seen, "\x01never", 2000);  // collect whatever follows until the end
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  close(master);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(seen.find('k', before), std::string::npos) << "the key was echoed";
}

}  // namespace
