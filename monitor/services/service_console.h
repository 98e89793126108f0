#pragma once
#include <string>
#include <string_view>

#include "platform/console.h"

// Each text as complete lines ending in LF, every CR dropped and so every empty line: what a
// service manager's log reads line by line. The console's own texts start their line with
// "\r\n" and leave it open, so its end would reach such a log only with the next text, stamped
// up to a supervision pass late; and a line redrawn in place with a bare CR would be kept twice.
std::string AsWholeLines(std::string_view gbk);

// The console under a service manager: every text goes out at once as whole lines
// (AsWholeLines), standard error too; nobody is there to press a key.
class ServiceConsole final : public plat::Console {
 public:
  explicit ServiceConsole(plat::Console& inner) : inner_(inner) {}
  void Write(std::string_view gbk) override;
  void WriteError(std::string_view gbk) override;
  void WaitForKey() override {}
  bool IsTerminal() override { return false; }

 private:
  plat::Console& inner_;
};
