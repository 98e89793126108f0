#include "platform/system_log.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <cstring>
#include <string>

#include "tests/support/test_support.h"

namespace {

// A log daemon of the test's own: a datagram socket the sink is pointed at.
class LogDaemon {
 public:
  explicit LogDaemon(const std::string& path) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    setenv("QODFILEREP_SYSLOG_SOCKET", path.c_str(), 1);
  }
  ~LogDaemon() {
    unsetenv("QODFILEREP_SYSLOG_SOCKET");
    close(fd_);
  }
  bool bound() const { return bound_; }
  // The next waiting entry, "" when none waits.
  std::string Next() {
    char buffer[65536];
    const ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
};

TEST(SystemLogTest, EntryCarriesIdStringsAndNoControlCharacters) {
  TempDir dir;
  LogDaemon daemon(dir.hostPath("log.sock"));
  ASSERT_TRUE(daemon.bound());
  plat::SystemLogSink().ReportError(60002, {"qodFileRepHelper", "line\nforged"});
  const std::string entry = daemon.Next();
  EXPECT_EQ(entry.rfind("<11>", 0), 0u) << entry;  // user facility, error severity
  EXPECT_NE(entry.find("qodFileRepHelper["), std::string::npos) << entry;
  EXPECT_NE(entry.find("[event 60002] qodFileRepHelper | line\\x0Aforged"), std::string::npos)
      << entry;
}

// A daemon that stops reading fills its queue; the Monitor's threads that report must go on,
// the entries beyond the queue dropped.
TEST(SystemLogTest, ADaemonThatReadsNothingNeverHoldsTheCaller) {
  TempDir dir;
  LogDaemon daemon(dir.hostPath("log.sock"));
  ASSERT_TRUE(daemon.bound());
  // More than the system's queue of a datagram socket holds (net.unix.max_dgram_qlen, 512 by
  // default); each entry beyond it waits a moment and is dropped.
  int queue = 0;
  std::ifstream("/proc/sys/net/unix/max_dgram_qlen") >> queue;
  const int entries = (queue > 0 ? queue : 512) + 3;
  for (int i = 0; i < entries; ++i) plat::SystemLogSink().ReportError(60002, {"entry"});
  EXPECT_FALSE(daemon.Next().empty()) << "the first entries were kept";
}

}  // namespace
