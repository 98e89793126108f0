#pragma once
#include <string_view>

namespace plat {

// The Monitor's console. Texts are GBK; the backend converts them for the terminal.
class Console {
 public:
  virtual ~Console() = default;
  // From any thread: each text reaches the output whole, never mixed with another's.
  virtual void Write(std::string_view gbk) = 0;
  // Standard error, where whoever started the program (cron, a transient unit, a deployment
  // tool) collects its failures. Left out where it is the same file as standard output, which
  // has the text already. A console without one drops it.
  virtual void WriteError(std::string_view gbk) { (void)gbk; }
  // _getch: waits for one key without echo. End of input counts as a key, so a Monitor without a
  // terminal (a service, a test) ends instead of waiting forever.
  virtual void WaitForKey() = 0;
  // Whether what is written shows on a terminal, where a line may be redrawn in place; a pipe, a
  // file or a service's log keeps every byte.
  virtual bool IsTerminal() { return false; }
};

Console& StandardConsole();

// Puts back the terminal modes the standard console changed (the closing prompt turns echo and
// line mode off) and changes none from then on: for a process about to end, from any thread,
// including one that calls _exit next. A normal exit does this by itself.
void RestoreTerminalModes();

}  // namespace plat
