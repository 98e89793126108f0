#include "platform/console.h"

#include <conio.h>
#include <windows.h>

#include <algorithm>
#include <mutex>

namespace plat {
namespace {

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

// The texts are GBK already: a console is switched to code page 936 and takes them as they
// are, and so does a pipe or a file.
class Win32Console final : public Console {
 public:
  Win32Console() {
    if (IsConsole(GetStdHandle(STD_OUTPUT_HANDLE))) SetConsoleOutputCP(936);
  }

  // Unbuffered on purpose: a pipe or a service's log sees each line as it is printed. One text
  // goes out whole even when it takes several WriteFile calls.
  void Write(std::string_view gbk) override {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
    std::lock_guard<std::mutex> hold(lock_);
    size_t done = 0;
    while (done < gbk.size()) {
      DWORD written = 0;
      const DWORD chunk = static_cast<DWORD>(std::min<size_t>(gbk.size() - done, 1u << 20));
      if (!WriteFile(out, gbk.data() + done, chunk, &written, nullptr) || written == 0) return;
      done += written;
    }
  }

  // WriteError is left to the default, which drops the text: only a Monitor under a service
  // manager writes there, and the Windows build never runs under one.

  bool IsTerminal() override { return IsConsole(GetStdHandle(STD_OUTPUT_HANDLE)); }

  void WaitForKey() override {
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    if (IsConsole(in)) {
      _getch();
      return;
    }
    // A pipe, a file or no input at all: one byte, and end of input or a failure counts too.
    if (in == nullptr || in == INVALID_HANDLE_VALUE) return;
    char key;
    DWORD read = 0;
    ReadFile(in, &key, 1, &read, nullptr);
  }

 private:
  std::mutex lock_;
};

}  // namespace

// The console's modes are its own: _getch changes none that would need putting back.
void RestoreTerminalModes() {}

Console& StandardConsole() {
  static Win32Console console;
  return console;
}

}  // namespace plat
