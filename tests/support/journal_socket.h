#pragma once
// A journal of the test's own: a datagram socket bound where a process sees
// /run/systemd/journal/socket, and the journal's native protocol read back into fields.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

class JournalSocket {
 public:
  explicit JournalSocket(const std::string& directory) {
    const std::string path = directory + "/socket";
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    // Another user's process (an unprivileged Monitor) may send too.
    chmod(path.c_str(), 0666);
  }
  ~JournalSocket() { close(fd_); }
  JournalSocket(const JournalSocket&) = delete;
  JournalSocket& operator=(const JournalSocket&) = delete;
  bool bound() const { return bound_; }

  using Fields = std::map<std::string, std::string>;
  // Every record waiting now.
  std::vector<Fields> Take() {
    std::vector<Fields> records;
    std::string buffer(1 << 20, '\0');
    for (;;) {
      const ssize_t n = recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (n <= 0) break;
      records.push_back(Parse(buffer.substr(0, static_cast<size_t>(n))));
    }
    return records;
  }

  // "NAME=value\n", or for a value holding a newline "NAME\n" + its length as 64-bit
  // little-endian + the value + "\n".
  static Fields Parse(const std::string& datagram) {
    Fields fields;
    size_t at = 0;
    while (at < datagram.size()) {
      const size_t end = datagram.find('\n', at);
      if (end == std::string::npos) break;
      const std::string line = datagram.substr(at, end - at);
      const size_t equals = line.find('=');
      if (equals != std::string::npos) {
        fields[line.substr(0, equals)] = line.substr(equals + 1);
        at = end + 1;
        continue;
      }
      uint64_t size = 0;
      if (end + 1 + sizeof size > datagram.size()) break;
      std::memcpy(&size, datagram.data() + end + 1, sizeof size);  // little-endian hosts only
      fields[line] = datagram.substr(end + 1 + sizeof size, size);
      at = end + 1 + sizeof size + size + 1;
    }
    return fields;
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
};
