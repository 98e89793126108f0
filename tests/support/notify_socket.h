#pragma once
// A service manager's notification socket of the test's own: a datagram socket whose path the
// Monitor is given as NOTIFY_SOCKET, and every message it receives, in order.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

class NotifySocket {
 public:
  explicit NotifySocket(std::string path) : path_(std::move(path)) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    unlink(path_.c_str());
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~NotifySocket() {
    close(fd_);
    unlink(path_.c_str());
  }
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;

  bool bound() const { return bound_; }
  std::string Environment() const { return "NOTIFY_SOCKET=" + path_; }
  // Every message received so far.
  const std::vector<std::string>& received() const { return received_; }

  // Receives until a message holds `piece`, and returns that message; "" after `seconds`.
  std::string WaitFor(const std::string& piece, double seconds = 20) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (size_t seen = 0;;) {
      for (; seen < received_.size(); ++seen) {
        if (received_[seen].find(piece) != std::string::npos) return received_[seen];
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return "";
      pollfd ready{fd_, POLLIN, 0};
      if (poll(&ready, 1, static_cast<int>(left.count())) > 0) ReadOne();
    }
  }
  // Whatever has arrived and not been read yet.
  const std::vector<std::string>& Drain() {
    while (ReadOne()) {}
    return received_;
  }

 private:
  bool ReadOne() {
    std::string buffer(65536, '\0');
    const ssize_t n = recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n < 0) return false;
    received_.emplace_back(buffer.data(), static_cast<size_t>(n));
    return true;
  }

  std::string path_;
  int fd_ = -1;
  bool bound_ = false;
  std::vector<std::string> received_;
};
