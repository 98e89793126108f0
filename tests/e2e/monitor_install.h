#pragma once
// A throw-away install of the Monitor: its own drive C: directory with the real binary copied
// in, its own drives.ini and its own system-log socket.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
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
    // When set (root only): the Monitor runs in a mount namespace of its own where this host
    // directory is /run/systemd/journal, so a socket the test binds there is its journal; its
    // system-log reports then take the journal's way, not the test's syslog socket.
    std::string journalDirectory{};
    // Further NAME=value entries of the Monitor's environment.
    std::vector<std::string> environment{};
    // A program the Monitor is started through, with its arguments; it ends by exec'ing the
    // rest of its command line (`exec "$@"`).
    std::vector<std::string> prefix{};
  };
  MonitorRun Run(const Options& options) const;

  // The Monitor in the background, for runs that watch: its console goes to a file the test can
  // read while it runs, and every classified change to trace().
  void Start(const Options& options);
  // Waits for the Monitor to end. One that has not ended after `seconds` has the stacks of its
  // threads put into `errors` (a hang shows where it stands, not just a timeout) and is killed;
  // its exit code is then kHung.
  static constexpr int kHung = -2;
  MonitorRun Wait(double seconds = 120);
  // The orderly stop of a test that is not about the run flag: SIGTERM, which the Monitor meets
  // at once, where Running=0 waits for its next 6-second pass. The closing lines, the last
  // replacement-log lines and Running=0 are written as after the flag; the closing prompt
  // ("请点当前窗口…") is not shown.
  MonitorRun Stop(double seconds = 120);
  void Kill(int signal) const;
  // SIGSTOP, and true once every thread of the Monitor has stopped (SIGCONT goes on).
  bool Pause() const;
  std::string Console() const;
  std::string Trace() const;
  // Polls the trace until it holds `line`; false after `seconds`.
  bool WaitForTrace(const std::string& line, double seconds = 20) const;
  bool WaitForConsole(const std::string& text, double seconds = 20) const;

  // A complete configuration: watched directories, script types, cleaning patterns (saved with a
  // matching integrity value) and extra settings lines.
  void Configure(const std::vector<std::string>& directories,
                 const std::vector<std::string>& scripts, const std::vector<std::string>& patterns,
                 const std::string& extraSettings = "") const;
  void SetRunFlag(const std::string& value) const;

 private:
  // Reads the system-log socket while the Monitor runs, as a log daemon would: the system's
  // queue of a datagram socket is short (net.unix.max_dgram_qlen, 10 by default), and a full
  // one would make every report wait.
  void StartLogReader();
  void StopLogReader();

  std::thread logReader_;
  std::atomic<bool> stopLogReader_{false};
  std::mutex logMutex_;
  std::vector<std::string> received_;
  std::string root_, driveC_, appDir_, programName_, socketPath_;
  int pid_ = -1;
  int socket_ = -1;
  double startedAt_ = 0;
};

// How often `piece` stands in `text`, overlapping occurrences included.
size_t Count(const std::string& text, const std::string& piece);
// Every replacement-log file of the install (Log/), read one after the other.
std::string ReplacementLog(const MonitorInstall& install);
// Today's local date as the backup tree names its folders (YYYY-MM-DD).
std::string Today();
std::string ReadHostFile(const std::string& path);
// Writes a file, making the directories above it.
void WriteHostFile(const std::string& path, const std::string& bytes);
// The GBK text as UTF-8, for comparing with what the system log receives.
std::string GbkToUtf8(const std::string& gbk);
// The console without its statistics lines, which the main thread prints every few seconds
// between any two other lines.
std::string WithoutStatisticsLines(const std::string& console);
