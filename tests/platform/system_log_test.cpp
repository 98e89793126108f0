#include "platform/system_log.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "tests/support/journal_socket.h"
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


// In a mount namespace of its own, a child sees the test's socket as the journal's and sends
// one record; the test reads what arrived.
std::map<std::string, std::string> RecordThroughJournal(const TempDir& dir,
                                                        const plat::JournalRecord& record) {
  LogDaemon journal(dir.hostPath("socket"));
  unsetenv("QODFILEREP_SYSLOG_SOCKET");  // the journal is used only when no test socket is named
  const pid_t child = fork();
  if (child == 0) {
    const bool ready =
        unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        mount("tmpfs", "/run", "tmpfs", 0, nullptr) == 0 &&
        std::filesystem::create_directories("/run/systemd/journal") &&
        mount(dir.host().c_str(), "/run/systemd/journal", nullptr, MS_BIND, nullptr) == 0;
    if (ready) plat::SystemLogSink().Record(record);
    _exit(ready ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(status, 0) << "the child could not set up its journal";
  return JournalSocket::Parse(journal.Next());
}

TEST(SystemLogTest, RecordGoesToTheJournalWithItsFieldsAndHostPaths) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
  TempDir dir;
  plat::JournalRecord record;
  record.event = "cleaned";
  record.priority = plat::JournalPriority::kNotice;
  record.message = "cleaned 清除";  // narrow literals are GBK in this build
  record.file = u"C:" + std::u16string(dir.host().begin(), dir.host().end()) + u"\\new\nline.php";
  for (char16_t& c : record.file) c = c == u'/' ? u'\\' : c;
  record.count = 3;
  record.sizeBefore = 120;
  record.sizeAfter = 80;
  const auto fields = RecordThroughJournal(dir, record);
  ASSERT_FALSE(fields.empty());
  const std::u8string utf8 = u8"cleaned 清除";
  EXPECT_EQ(fields.at("MESSAGE"), std::string(utf8.begin(), utf8.end()));
  EXPECT_EQ(fields.at("PRIORITY"), "5");
  EXPECT_EQ(fields.at("SYSLOG_IDENTIFIER"), "qodFileRepHelper");
  EXPECT_EQ(fields.at("QOD_EVENT"), "cleaned");
  EXPECT_EQ(fields.at("QOD_FILE"), dir.host() + "/new\nline.php") << "bytes as they are";
  EXPECT_EQ(fields.at("QOD_COUNT"), "3");
  EXPECT_EQ(fields.at("QOD_SIZE_BEFORE"), "120");
  EXPECT_EQ(fields.at("QOD_SIZE_AFTER"), "80");
  EXPECT_EQ(fields.count("QOD_BACKUP"), 0u) << "no backup given, no field";
  EXPECT_EQ(fields.count("QOD_EVENT_ID"), 0u);
}

TEST(SystemLogTest, WithoutAJournalARecordIsOneSyslogLine) {
  TempDir dir;
  LogDaemon daemon(dir.hostPath("log.sock"));
  plat::JournalRecord record;
  record.event = "overflow";
  record.priority = plat::JournalPriority::kWarning;
  record.message = "lost";
  record.eventId = 60002;
  plat::SystemLogSink().Record(record);
  record.eventId = 0;
  record.event = "cleaned";
  record.priority = plat::JournalPriority::kNotice;
  plat::SystemLogSink().Record(record);
  const std::string first = daemon.Next(), second = daemon.Next();
  EXPECT_EQ(first.rfind("<12>", 0), 0u) << first;  // user facility, warning
  EXPECT_NE(first.find("]: [event 60002] qodFileRepHelper | lost | "), std::string::npos) << first;
  EXPECT_EQ(second.rfind("<13>", 0), 0u) << second;
  EXPECT_NE(second.find("]: [cleaned] lost"), std::string::npos) << second;
}

}  // namespace
