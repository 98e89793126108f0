#pragma once
// A throw-away install of the Monitor: its own drive C: directory with the real binary copied
// in, its own drives.ini and its own system-log socket.
#include <string>
#include <vector>

struct MonitorRun {
  int exitCode = -1;
  std::string console;  // what the Monitor printed (GBK: the child runs under a GBK locale)
  std::string errors;   // its standard error
  std::vector<std::string> systemLog;  // datagrams received while it ran
  double seconds = 0;
};

class MonitorInstall {
 public:
  // `appSubdir` is the install directory below the drive root, "" to put it in the root.
  explicit MonitorInstall(const std::string& appSubdir = "app",
                          const std::string& programName = "qodFileRepHelper");
  ~MonitorInstall();
  MonitorInstall(const MonitorInstall&) = delete;
  MonitorInstall& operator=(const MonitorInstall&) = delete;

  const std::string& root() const { return root_; }        // temporary directory
  const std::string& driveC() const { return driveC_; }    // host directory of C:
  const std::string& appDir() const { return appDir_; }    // host directory of the install
  std::string programPath() const { return appDir_ + "/" + programName_; }

  void WriteDrivesIni(const std::string& text) const;
  void RemoveDrivesIni() const;
  void WriteFile(const std::string& relativeToApp, const std::string& bytes) const;
  std::string ReadFile(const std::string& relativeToApp) const;
  bool Exists(const std::string& relativeToApp) const;

  struct Options {
    std::vector<std::string> args;
    std::string locale = "zh_CN.GBK";
    int countdownSecondMs = 1;
    bool asUnprivileged = false;  // run as "nobody" (for permission tests run as root)
  };
  MonitorRun Run(const Options& options) const;

 private:
  std::string root_, driveC_, appDir_, programName_, socketPath_;
};

std::string ReadHostFile(const std::string& path);
// The GBK text as UTF-8, for comparing with what the system log receives.
std::string GbkToUtf8(const std::string& gbk);
