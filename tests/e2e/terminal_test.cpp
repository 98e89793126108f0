// The Monitor on a real terminal: the key at the closing prompt is read without echo, and
// however the prompt ends, the terminal gets back the modes it had.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/e2e/monitor_install.h"
#include "tests/support/pseudo_terminal.h"

namespace {

bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
  for (int waited = 0; !done(); waited += 10) {
    if (waited >= timeoutMs) return false;
    usleep(10000);
  }
  return true;
}

// The Monitor of a bare install on `terminal`, which becomes its controlling terminal as a
// shell's would be.
pid_t StartOnTerminal(const MonitorInstall& install, const PseudoTerminal& terminal) {
  const std::string program = install.programPath();
  // Made before the fork: the terminal's reader thread may hold the allocator's lock then.
  std::vector<std::string> store = {"LANG=C.UTF-8", "LC_ALL=C.UTF-8",
                                    "QODFILEREP_SYSLOG_SOCKET=" + install.root() + "/none.sock"};
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "LANG=", 5) != 0 && std::strncmp(*e, "LC_", 3) != 0 &&
        std::strncmp(*e, "QODFILEREP_", 11) != 0) {
      store.emplace_back(*e);
    }
  }
  std::vector<char*> envp;
  for (std::string& entry : store) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const int slave = terminal.slave();
  const pid_t pid = fork();
  if (pid == 0) {
    if (login_tty(dup(slave)) != 0) _exit(126);
    execle(program.c_str(), program.c_str(), "/FileRep", static_cast<char*>(nullptr), envp.data());
    _exit(127);
  }
  return pid;
}

TEST(Terminal, ClosingPromptTakesOneKeyWithoutEchoAndEveryEndRestoresTheModes) {
  struct Case {
    const char* name;
    int signal;  // 0: a key answers the prompt
  } cases[] = {{"key", 0}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}, {"SIGINT", SIGINT}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MonitorInstall install;
    PseudoTerminal terminal;
    ASSERT_TRUE(terminal.IsOpen());
    const struct termios before = terminal.Modes();
    ASSERT_TRUE(before.c_lflag & ECHO);
    ASSERT_TRUE(before.c_lflag & ICANON);
    const pid_t pid = StartOnTerminal(install, terminal);
    ASSERT_GT(pid, 0);
    // The terminal turns each LF into CR LF, so the CR LF printed arrives as CR CR LF.
    const std::string prompt = GbkToUtf8("关闭窗口！") + "\r\r\n\r\r\n\r\r\n";
    ASSERT_TRUE(WaitFor([&] { return terminal.Seen().find(prompt) != std::string::npos; }, 10000))
        << terminal.Seen();
    ASSERT_TRUE(WaitFor([&] { return !terminal.Echoes(); }, 2000)) << "no key mode at the prompt";

    const size_t before_key = terminal.Seen().size();
    if (c.signal == 0) {
      ASSERT_EQ(write(terminal.master(), "k", 1), 1);
    } else {
      kill(pid, c.signal);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // Ended through the stop request, which puts the modes back, not by the signal itself.
    EXPECT_TRUE(WIFEXITED(status)) << status;
    // A bare install has nothing to watch: 3, whichever way the prompt ends.
    EXPECT_EQ(WEXITSTATUS(status), 3);
    if (c.signal == 0) {
      usleep(50000);  // let the reader catch up with anything echoed
      EXPECT_EQ(terminal.Seen().find('k', before_key), std::string::npos) << "the key was echoed";
    }
    const struct termios after = terminal.Modes();
    EXPECT_TRUE(after.c_lflag & ECHO);
    EXPECT_TRUE(after.c_lflag & ICANON);
    EXPECT_TRUE(SameModes(before, after));
  }
}

}  // namespace
