#include "platform/console.h"

#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/code_page.h"
#include "platform/linux/utf8.h"

namespace plat {
namespace {

// A terminal set up for GBK (zh_CN.GBK, zh_CN.GB18030) takes the bytes as they are; every other
// one gets UTF-8.
bool TerminalWantsGbk() {
  const char* names[] = {"LC_ALL", "LC_CTYPE", "LANG"};
  for (const char* name : names) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    std::string lowered;
    for (const char* p = value; *p; ++p) lowered.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(*p))));
    return lowered.find("gbk") != std::string::npos || lowered.find("gb18030") != std::string::npos ||
           lowered.find("gb2312") != std::string::npos;
  }
  return false;
}

void WriteFully(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    done += static_cast<size_t>(n);
  }
}

// The modes of standard input as they were before the closing prompt changed them. A stop
// request may end the process from another thread while the prompt waits, so both sides take
// the lock; once the process is ending, no change is made that nobody would undo.
struct SavedModes {
  std::mutex lock;
  bool changed = false;
  bool ending = false;
  struct termios modes {};
};

SavedModes& Saved() {
  static SavedModes saved;
  return saved;
}

void PutBackLocked(SavedModes& saved) {
  if (!saved.changed) return;
  tcsetattr(STDIN_FILENO, TCSANOW, &saved.modes);
  saved.changed = false;
}

// Echo and line mode off, so one key answers without showing. False when standard input is
// no terminal or the process is ending.
bool EnterKeyMode() {
  SavedModes& saved = Saved();
  std::lock_guard<std::mutex> guard(saved.lock);
  if (saved.ending || !isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved.modes) != 0) {
    return false;
  }
  static const bool restoredAtExit = std::atexit(RestoreTerminalModes) == 0;
  (void)restoredAtExit;
  struct termios raw = saved.modes;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  // Marked first: a restore racing with this call must put the old modes back.
  saved.changed = true;
  tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  return true;
}

void LeaveKeyMode() {
  SavedModes& saved = Saved();
  std::lock_guard<std::mutex> guard(saved.lock);
  PutBackLocked(saved);
}

class TerminalConsole final : public Console {
 public:
  TerminalConsole() : gbk_(TerminalWantsGbk()) {}

  // Unbuffered on purpose: a pipe or a service's log sees each line as it is printed. One text
  // goes out whole even when write() takes it in parts (a pipe beyond PIPE_BUF).
  void Write(std::string_view gbk) override {
    const std::string bytes = gbk_ ? std::string(gbk) : host::WideToUtf8(GbkToWide(gbk));
    std::lock_guard<std::mutex> hold(lock_);
    WriteFully(STDOUT_FILENO, bytes);
  }

  void WriteError(std::string_view gbk) override {
    struct stat out, err;
    if (fstat(STDERR_FILENO, &err) != 0) return;
    if (fstat(STDOUT_FILENO, &out) == 0 && out.st_dev == err.st_dev && out.st_ino == err.st_ino) {
      return;
    }
    const std::string bytes = gbk_ ? std::string(gbk) : host::WideToUtf8(GbkToWide(gbk));
    std::lock_guard<std::mutex> hold(lock_);
    WriteFully(STDERR_FILENO, bytes);
  }

  bool IsTerminal() override { return isatty(STDOUT_FILENO) == 1; }

  void WaitForKey() override {
    const bool changed = EnterKeyMode();
    char key;
    ssize_t n;
    do {
      n = read(STDIN_FILENO, &key, 1);  // 0 (end of input) counts as the key
    } while (n < 0 && errno == EINTR);
    if (changed) LeaveKeyMode();
  }

 private:
  bool gbk_;
  std::mutex lock_;
};

}  // namespace

void RestoreTerminalModes() {
  SavedModes& saved = Saved();
  std::lock_guard<std::mutex> guard(saved.lock);
  saved.ending = true;
  PutBackLocked(saved);
}

Console& StandardConsole() {
  static TerminalConsole console;
  return console;
}

}  // namespace plat
