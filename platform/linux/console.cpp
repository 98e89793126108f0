#include "platform/console.h"

#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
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

class TerminalConsole final : public Console {
 public:
  TerminalConsole() : gbk_(TerminalWantsGbk()) {}

  // Unbuffered on purpose: a pipe or a service's log sees each line as it is printed.
  void Write(std::string_view gbk) override {
    if (gbk_) {
      WriteFully(STDOUT_FILENO, std::string(gbk));
    } else {
      WriteFully(STDOUT_FILENO, host::WideToUtf8(GbkToWide(gbk)));
    }
  }

  bool IsTerminal() override { return isatty(STDOUT_FILENO) == 1; }

  void WaitForKey() override {
    struct termios saved;
    bool terminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
      struct termios raw = saved;
      raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
      raw.c_cc[VMIN] = 1;
      raw.c_cc[VTIME] = 0;
      tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    char key;
    ssize_t n;
    do {
      n = read(STDIN_FILENO, &key, 1);  // 0 (end of input) counts as the key
    } while (n < 0 && errno == EINTR);
    if (terminal) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  }

 private:
  bool gbk_;
};

}  // namespace

Console& StandardConsole() {
  static TerminalConsole console;
  return console;
}

}  // namespace plat
