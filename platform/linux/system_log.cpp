#include "platform/system_log.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <systemd/sd-journal.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/code_page.h"
#include "platform/linux/host_path.h"
#include "platform/linux/utf8.h"

namespace plat {
namespace {

constexpr int kFacilityUser = 1;
constexpr int kSeverityError = 3;
constexpr char kIdentity[] = "qodFileRepHelper";
constexpr time_t kSendWaitSeconds = 1;
constexpr char kJournalSocket[] = "/run/systemd/journal/socket";

// QODFILEREP_SYSLOG_SOCKET names a datagram socket that takes every report in the syslog form,
// journal or not: how tests and a syslog-only site read them.
const char* SyslogOverride() {
  const char* overridden = std::getenv("QODFILEREP_SYSLOG_SOCKET");
  return overridden != nullptr && *overridden != '\0' ? overridden : nullptr;
}

bool UseJournal() { return SyslogOverride() == nullptr && access(kJournalSocket, W_OK) == 0; }

// A control character in a message would let a file name forge a line of the log.
std::string EscapeControls(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

std::string Utf8(std::string_view gbk) { return host::WideToUtf8(GbkToWide(gbk)); }

// A datagram socket to the log daemon, made and connected once and reused: a socket, an option
// and a connection for every record cost four calls. A connection the daemon dropped (it
// restarted, its socket was made anew) is made again, and the record sent once more.
class SyslogConnection {
 public:
  ~SyslogConnection() {
    if (fd_ >= 0) close(fd_);
  }

  void Send(const struct sockaddr_un& address, const std::string& datagram, int flags) {
    if (connected_ && std::strcmp(address.sun_path, path_) == 0) {
      if (send(fd_, datagram.data(), datagram.size(), flags) >= 0) return;
      // No room in the daemon's queue: the record is dropped, as before; the connection holds.
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
    }
    if (!Connect(address)) return;
    send(fd_, datagram.data(), datagram.size(), flags);
  }

  std::mutex lock;

 private:
  bool Connect(const struct sockaddr_un& address) {
    if (fd_ < 0) {
      fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      if (fd_ < 0) return false;
      // A daemon that stops reading must not stop the Monitor's threads with it: after a short
      // wait for room in its queue the entry is dropped, as it is when no daemon listens.
      const struct timeval wait {kSendWaitSeconds, 0};
      setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    }
    std::memcpy(path_, address.sun_path, sizeof path_);
    // A failed connection leaves the socket as it was, to be connected at the next record.
    connected_ =
        connect(fd_, reinterpret_cast<const struct sockaddr*>(&address), sizeof address) == 0;
    return connected_;
  }

  int fd_ = -1;
  bool connected_ = false;
  char path_[sizeof(sockaddr_un::sun_path)] = {};
};

// `mayWait`: a report the original made waits a moment for room in the daemon's queue; a record
// of one cleaning never holds the cleaning up (the replacement log keeps the cleaning anyway).
void SendSyslogDatagram(int severity, const std::string& text, bool mayWait) {
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Asked once: the process never forks without replacing itself.
  static const pid_t pid = getpid();
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  char header[96];
  std::snprintf(header, sizeof header, "<%d>%s %2d %02d:%02d:%02d %s[%d]: ",
                kFacilityUser * 8 + severity, kMonths[local.tm_mon], local.tm_mday, local.tm_hour,
                local.tm_min, local.tm_sec, kIdentity, static_cast<int>(pid));
  const std::string datagram = header + EscapeControls(text);

  const char* overridden = SyslogOverride();
  const std::string path = overridden != nullptr ? overridden : "/dev/log";
  struct sockaddr_un address {};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  // Never destroyed: a thread may report while the program ends.
  static SyslogConnection& shared = *new SyslogConnection;
  const int flags = MSG_NOSIGNAL | (mayWait ? 0 : MSG_DONTWAIT);
  // A send that may wait holds the shared socket up to a second: a record that must not wait
  // takes a socket of its own meanwhile.
  std::unique_lock<std::mutex> hold(shared.lock, std::try_to_lock);
  if (hold.owns_lock()) {
    shared.Send(address, datagram, flags);
    return;
  }
  SyslogConnection own;
  own.Send(address, datagram, flags);
}

// Fields as "NAME=value"; values go as they are (a path may hold any byte but NUL, which the
// journal's protocol carries).
class JournalFields {
 public:
  void Add(std::string_view name, std::string_view value) {
    fields_.push_back(std::string(name) + "=" + std::string(value));
  }
  void AddNumber(std::string_view name, int64_t value) {
    if (value >= 0) Add(name, std::to_string(value));
  }
  // A drive-form path and, when it maps onto the host, its host path.
  void AddPath(std::string_view hostName, std::string_view driveName, std::u16string_view path) {
    if (path.empty()) return;
    std::string host;
    if (!hostName.empty() && host::ResolveHostPath(path, &host)) Add(hostName, host);
    if (!driveName.empty()) Add(driveName, host::WideToUtf8(path));
  }
  bool Send() {
    std::vector<struct iovec> vector;
    for (std::string& field : fields_) vector.push_back({field.data(), field.size()});
    return sd_journal_sendv(vector.data(), static_cast<int>(vector.size())) == 0;
  }

 private:
  std::vector<std::string> fields_;
};

class SystemLogSocket final : public SystemLog {
 public:
  void ReportError(uint32_t eventId, const std::vector<std::string>& strings) override {
    std::string message;
    for (size_t i = 0; i < strings.size(); ++i) {
      if (strings[i].empty()) continue;
      message += message.empty() ? "" : " | ";
      message += Utf8(strings[i]);
    }
    if (UseJournal()) {
      JournalFields fields;
      fields.Add("MESSAGE", message);
      fields.Add("PRIORITY", std::to_string(kSeverityError));
      fields.Add("SYSLOG_IDENTIFIER", kIdentity);
      fields.Add("QOD_EVENT_ID", std::to_string(eventId));
      if (fields.Send()) return;
    }
    std::string text = "[event " + std::to_string(eventId) + "]";
    for (size_t i = 0; i < strings.size(); ++i) text += (i == 0 ? " " : " | ") + Utf8(strings[i]);
    SendSyslogDatagram(kSeverityError, text, true);
  }

  void Record(const JournalRecord& record) override {
    const std::string message = Utf8(record.message);
    if (UseJournal()) {
      JournalFields fields;
      fields.Add("MESSAGE", message);
      fields.Add("PRIORITY", std::to_string(static_cast<int>(record.priority)));
      fields.Add("SYSLOG_IDENTIFIER", kIdentity);
      fields.Add("QOD_EVENT", record.event);
      fields.AddPath("QOD_FILE", "QOD_DRIVE_PATH", record.file);
      fields.AddPath("QOD_BACKUP", "", record.backup);
      fields.AddNumber("QOD_COUNT", record.count);
      fields.AddNumber("QOD_SIZE_BEFORE", record.sizeBefore);
      fields.AddNumber("QOD_SIZE_AFTER", record.sizeAfter);
      if (!record.install.empty()) fields.AddPath("QOD_INSTALL", "", GbkToWide(record.install));
      if (record.eventId != 0) fields.Add("QOD_EVENT_ID", std::to_string(record.eventId));
      if (fields.Send()) return;
    }
    // A record that is also an event-log report reads in syslog as such reports always have.
    std::string text;
    if (record.eventId != 0) {
      text.append("[event ").append(std::to_string(record.eventId)).append("] ");
      text.append(kIdentity).append(" | ").append(message).append(" | ");
    } else {
      text.append("[").append(record.event).append("] ").append(message);
    }
    SendSyslogDatagram(static_cast<int>(record.priority), text, record.eventId != 0);
  }
};

}  // namespace

SystemLog& SystemLogSink() {
  static SystemLogSocket sink;
  return sink;
}

}  // namespace plat
