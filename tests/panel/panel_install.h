#pragma once
// A throw-away install holding the real Monitor and the panel driver (the Control panel's logic
// with a scripted dialog). Each test runs as process 1 of its own PID namespace, so the
// processes found here are only the ones the test started.
#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/monitor_install.h"

struct DriverRun {
  int exitCode = -1;
  std::string transcript;           // what the dialog was asked to show, in order
  std::map<int, std::string> edits; // the edits' texts at the end
};

class PanelInstall : public MonitorInstall {
 public:
  explicit PanelInstall(const std::string& appSubdir = "app");

  // "C:\<appSubdir>" as the programs see their directory.
  std::string driveApp() const { return driveApp_; }
  // A host directory below drive C:, created, and its drive form.
  std::string MakeSiteDirectory(const std::string& relative) const;

  // Drive() then works the real dialog (offscreen) instead of a scripted one.
  // Under ThreadSanitizer the scripted dialog stands in: Qt's painting threads synchronise in
  // uninstrumented code, which it reports as races.
  void UseRealDialog() {
#if !defined(__SANITIZE_THREAD__)
    realDialog_ = true;
#endif
  }
  // Drive() then gives the driver (and so the Monitor it starts) the terminal `fd` as standard
  // input, output and error instead of /dev/null and console.out. The caller keeps `fd`.
  void UseTerminal(int fd) { terminal_ = fd; }
  // Runs the driver; `edits` are typed into the dialog after a leading "init" action. The launched
  // Monitor's console joins console.out; `path` is the driver's PATH.
  DriverRun Drive(const std::map<int, std::string>& edits, const std::vector<std::string>& actions,
                  const std::string& path = "/usr/bin:/bin") const;

 private:
  std::string driveApp_;
  bool realDialog_ = false;
  int terminal_ = -1;
};

// The processes whose executable is named like the Monitor, and their arguments.
std::vector<pid_t> MonitorPids();
std::vector<std::string> ProcessArguments(pid_t pid);
// Polls until `done` holds; false after `seconds`.
bool WaitUntil(const std::function<bool()>& done, double seconds);
// The transcript lines a message box leaves.
std::string Message(const std::string& icon, const std::string& buttons, const std::string& text);
