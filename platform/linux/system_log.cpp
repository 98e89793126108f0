#include "platform/system_log.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/code_page.h"
#include "platform/linux/utf8.h"

namespace plat {
namespace {

constexpr int kFacilityUser = 1;
constexpr int kSeverityError = 3;
constexpr char kIdentity[] = "qodFileRepHelper";
constexpr time_t kSendWaitSeconds = 1;

// The socket of the local syslog daemon; QODFILEREP_SYSLOG_SOCKET lets a test bind its own.
std::string SocketPath() {
  const char* overridden = std::getenv("QODFILEREP_SYSLOG_SOCKET");
  return overridden != nullptr && *overridden != '\0' ? overridden : "/dev/log";
}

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

class SyslogSocket final : public SystemLog {
 public:
  void ReportError(uint32_t eventId, const std::vector<std::string>& strings) override {
    std::string message = "[event " + std::to_string(eventId) + "]";
    for (size_t i = 0; i < strings.size(); ++i) {
      message += i == 0 ? " " : " | ";
      message += host::WideToUtf8(GbkToWide(strings[i]));
    }
    message = EscapeControls(message);

    static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char header[96];
    std::snprintf(header, sizeof header, "<%d>%s %2d %02d:%02d:%02d %s[%d]: ",
                  kFacilityUser * 8 + kSeverityError, kMonths[local.tm_mon], local.tm_mday,
                  local.tm_hour, local.tm_min, local.tm_sec, kIdentity, static_cast<int>(getpid()));
    std::string datagram = header + message;

    std::string path = SocketPath();
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    // A daemon that stops reading must not stop the Monitor's threads with it: after a short
    // wait for room in its queue the entry is dropped, as it is when no daemon listens.
    const struct timeval wait {kSendWaitSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    if (connect(fd, reinterpret_cast<const struct sockaddr*>(&address), sizeof address) == 0) {
      send(fd, datagram.data(), datagram.size(), MSG_NOSIGNAL);
    }
    close(fd);
  }
};

}  // namespace

SystemLog& SystemLogSink() {
  static SyslogSocket sink;
  return sink;
}

}  // namespace plat
