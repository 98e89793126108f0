#pragma once
// A pseudo-terminal for programs under test: its far end is what they get as standard input and
// output, and what they print is read off and kept, so they never block on a full terminal.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

class PseudoTerminal {
 public:
  PseudoTerminal() {
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) return;
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    reader_ = std::thread([this] {
      char buffer[4096];
      while (!stop_) {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0) continue;
        std::lock_guard<std::mutex> guard(lock_);
        seen_.append(buffer, static_cast<size_t>(n));
      }
    });
  }
  ~PseudoTerminal() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  bool IsOpen() const { return slave_ >= 0; }
  // The program's end, kept open here so its modes can be read after the programs are gone.
  int slave() const { return slave_; }
  int master() const { return master_; }
  struct termios Modes() const {
    struct termios modes {};
    tcgetattr(slave_, &modes);
    return modes;
  }
  bool Echoes() const { return (Modes().c_lflag & ECHO) != 0; }
  std::string Seen() {
    std::lock_guard<std::mutex> guard(lock_);
    return seen_;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::string seen_;
  std::thread reader_;
};

// What a program may change and must put back; speeds and the line discipline are left out.
inline bool SameModes(const struct termios& a, const struct termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
}
