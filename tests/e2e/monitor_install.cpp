/*
 * Builds a disposable install under /tmp, runs the real binary there as a child process and
 * collects its exit code, output and system-log datagrams. The constructor lays out the
 * directories; Start binds the log socket, empties the capture files, spawns the child and starts
 * a reader thread; Wait reaps the child, joins the thread and closes the socket. Run is Start
 * followed by Wait, and Stop sends SIGTERM before it waits. They share pid_, socket_ and the
 * reader thread, so each Start needs its Wait or Stop before the next Start. The polling helpers
 * read the capture files while the child still runs.
 */
#include "tests/e2e/monitor_install.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common/base64.h"
#include "common/integrity.h"
#include "config/settings_file.h"
#include "platform/code_page.h"
#include "platform/linux/utf8.h"
#include "tests/support/test_labels.h"

extern char** environ;

namespace fs = std::filesystem;

// Every Monitor starts its stop-request thread before anything else, even one asked only for its
// version: each test of a binary that can run it is labelled "threads".
QOD_EVERY_TEST_LABELS("threads");

namespace {

// Where each thread of a process stands, from the debugger if this machine has one.
std::string ThreadStacks(int pid) {
  // The debugger attaches to a live process, so this has to run before the child is killed. grep
  // keeps the thread headings and the stack frames and drops the rest of gdb's output.
  const std::string command = "gdb -batch -nx -p " + std::to_string(pid) +
                              " -ex 'thread apply all bt 30' 2>&1 | grep -E '^(Thread|#)'";
  std::string text;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char line[1024];
    while (fgets(line, sizeof line, pipe)) text += line;
    pclose(pipe);
  }
  return text.empty() ? "(no debugger to show them)\n" : text;
}

}  // namespace

// Uses the local time zone; Start hands TZ on to the child, so both work out the date by the same
// zone. YYYY-MM-DD takes 10 characters and a terminator of the 16.
std::string Today() {
  char date[16];
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  strftime(date, sizeof date, "%Y-%m-%d", &local);
  return date;
}

// A file that is missing or cannot be opened reads as "", which lets the polling helpers call this
// before there is anything to read.
std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteHostFile(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string GbkToUtf8(const std::string& gbk) { return plat::host::WideToUtf8(plat::GbkToWide(gbk)); }

std::string WithoutStatisticsLines(const std::string& console) {
  const std::string start = "\r\n文件监控已运行 ", end = "个 ...";
  std::string out = console;
  // After an erase the following text has moved up to `at`, so the search resumes at the same
  // place and catches two statistics lines in a row.
  for (size_t at = out.find(start); at != std::string::npos; at = out.find(start, at)) {
    const size_t stop = out.find(end, at);
    // A line without its ending, such as one cut short at the end of the console, stays in the
    // result.
    if (stop == std::string::npos) break;
    out.erase(at, stop + end.size() - at);
  }
  return out;
}

MonitorInstall::MonitorInstall(const std::string& appSubdir, const std::string& programName)
    : programName_(programName) {
  // mkdtemp writes the generated name over the X's, so this must be a writable array and not a
  // pointer to a literal.
  char pattern[] = "/tmp/qod-e2e-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
  root_ = pattern;
  // mkdtemp creates the directory with mode 0700, which would shut out a Monitor started as uid
  // 65534.
  chmod(root_.c_str(), 0755);
  driveC_ = root_ + "/drive-c";
  appDir_ = appSubdir.empty() ? driveC_ : driveC_ + "/" + appSubdir;
  fs::create_directories(appDir_);
  fs::copy_file(std::string(QOD_TEST_BIN_DIR) + "/qodFileRepHelper", programPath());
  socketPath_ = root_ + "/syslog.sock";
  WriteDrivesIni("[Drives]\r\nC=" + driveC_ + "\r\n");
}

MonitorInstall::~MonitorInstall() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  // The reader thread polls socket_, so it is joined before the descriptor is closed.
  StopLogReader();
  if (socket_ >= 0) close(socket_);
  std::error_code ignored;
  // Files cannot be deleted from a directory without write permission, so the owner's rights come
  // back first in case a test removed them. Errors go into `ignored` because a destructor must not
  // throw.
  fs::permissions(appDir_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(root_, ignored);
}

void MonitorInstall::WriteDrivesIni(const std::string& text) const {
  std::ofstream(appDir_ + "/drives.ini", std::ios::binary) << text;
}

void MonitorInstall::RemoveDrivesIni() const { fs::remove(appDir_ + "/drives.ini"); }

void MonitorInstall::WriteFile(const std::string& relative, const std::string& bytes) const {
  fs::path path = appDir_ + "/" + relative;
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string MonitorInstall::ReadFile(const std::string& relative) const {
  return ReadHostFile(appDir_ + "/" + relative);
}

bool MonitorInstall::Exists(const std::string& relative) const {
  return fs::exists(appDir_ + "/" + relative);
}

MonitorRun MonitorInstall::Run(const Options& options) const {
  // Start and Wait change the process members, so the const is cast away here. That is defined
  // only while the install itself is not declared const.
  MonitorInstall& self = const_cast<MonitorInstall&>(*this);
  self.Start(options);
  return self.Wait();
}

namespace {

double SecondsNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

void MonitorInstall::Start(const Options& options) {
  // Close-on-exec keeps the test's end of the log socket out of the spawned Monitor.
  socket_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  struct sockaddr_un address {};
  address.sun_family = AF_UNIX;
  // The address is zeroed and one byte is held back, so the path stays terminated.
  // "/tmp/qod-e2e-XXXXXX/syslog.sock" has 31 characters, well within Linux's 108; a much longer
  // root would be cut.
  std::strncpy(address.sun_path, socketPath_.c_str(), sizeof address.sun_path - 1);
  // bind fails if the path already exists, even when no socket is open behind it.
  unlink(socketPath_.c_str());
  if (bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("bind syslog socket");
  }
  // Sending to a Unix socket needs write permission on its file, which an unprivileged Monitor
  // would otherwise lack.
  chmod(socketPath_.c_str(), 0777);
  for (const char* name : {"/console.out", "/console.err", "/trace.txt"}) {
    // Emptied at every start, so WaitForConsole and WaitForTrace cannot match an earlier run's
    // text. The open mode matters for trace.txt, which the child receives only by name and may
    // have to open as uid 65534.
    std::ofstream(root_ + name, std::ios::trunc);
    chmod((root_ + name).c_str(), 0666);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, (root_ + "/console.out").c_str(),
                                   O_WRONLY | O_TRUNC, 0);
  posix_spawn_file_actions_addopen(&actions, 2, (root_ + "/console.err").c_str(),
                                   O_WRONLY | O_TRUNC, 0);

  std::vector<std::string> argStore;
  // Only root can switch to another user; without root the option changes nothing, as the test is
  // unprivileged already.
  if (options.asUnprivileged && geteuid() == 0) {
    argStore = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
  }
  if (!options.journalDirectory.empty()) {
    // With sh -c, the first argument after the script becomes $0, here the journal directory, and
    // the rest becomes "$@", the command to run. Private propagation keeps both mounts from
    // reaching the host. Every stage replaces itself by exec, so pid_ ends up as the Monitor's own
    // process and signals reach it.
    argStore.insert(argStore.end(),
                    {"/usr/bin/unshare", "--mount", "--propagation", "private", "--", "/bin/sh", "-c",
                     "mount -t tmpfs tmpfs /run && mkdir -p /run/systemd/journal && "
                     "mount --bind \"$0\" /run/systemd/journal && exec \"$@\"",
                     options.journalDirectory});
  }
  argStore.insert(argStore.end(), options.prefix.begin(), options.prefix.end());
  argStore.push_back(programPath());
  for (const auto& a : options.args) argStore.push_back(a);
  std::vector<char*> argv;
  // These pointers lead into the strings of argStore, which must not grow or change between here
  // and the spawn.
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Made from nothing but these: a NOTIFY_SOCKET or JOURNAL_STREAM of the test's own (a CI job
  // run by systemd) would make the Monitor take itself for a service and keep its console
  // quiet. A test about a service manager passes them in `environment`.
  std::vector<std::string> envStore = {
      "LANG=" + options.locale, "LC_ALL=" + options.locale,
      "QODFILEREP_SYSLOG_SOCKET=" + (options.journalDirectory.empty() ? socketPath_ : ""),
      "QODFILEREP_TRACE_FILE=" + root_ + "/trace.txt",
      "QODFILEREP_COUNTDOWN_SECOND_MS=" + std::to_string(options.countdownSecondMs),
      "PATH=/usr/bin:/bin"};
  envStore.insert(envStore.end(), options.environment.begin(), options.environment.end());
  // Sanitizer options pass through so that an instrumented child obeys the same settings as the
  // test, and TZ so that its local dates agree with Today().
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "ASAN_OPTIONS=", 13) == 0 || std::strncmp(*e, "UBSAN_OPTIONS=", 14) == 0 ||
        std::strncmp(*e, "TSAN_OPTIONS=", 13) == 0 || std::strncmp(*e, "TZ=", 3) == 0) {
      envStore.emplace_back(*e);
    }
  }
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  startedAt_ = SecondsNow();
  pid_t pid;
  // posix_spawn does not search PATH, which is why the helper programs above are given by full
  // path.
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("spawn");
  pid_ = pid;
  // Datagrams sent before the thread runs are not lost: the socket was bound before the spawn, and
  // they wait in its queue.
  StartLogReader();
}

void MonitorInstall::StartLogReader() {
  stopLogReader_ = false;
  received_.clear();
  // Assigning to a std::thread that is still joinable terminates the process, so the previous
  // reader must have been joined by Wait.
  logReader_ = std::thread([this] {
    char buffer[65536];
    // One more look after the stop, so nothing sent before it is left in the queue.
    for (bool last = false; !last;) {
      last = stopLogReader_;
      pollfd ready{socket_, POLLIN, 0};
      // The 50 ms timeout limits how long StopLogReader waits for the thread to notice the flag.
      if (poll(&ready, 1, last ? 0 : 50) <= 0) continue;
      for (;;) {
        const ssize_t n = recv(socket_, buffer, sizeof buffer, MSG_DONTWAIT);
        // recv fails once the queue is empty, which ends this round. Each datagram becomes one
        // entry, an empty one included.
        if (n < 0) break;
        std::lock_guard<std::mutex> hold(logMutex_);
        received_.emplace_back(buffer, static_cast<size_t>(n));
      }
    }
  });
}

void MonitorInstall::StopLogReader() {
  // Wait and the destructor both come here; the second call finds nothing to join and returns.
  if (!logReader_.joinable()) return;
  stopLogReader_ = true;
  logReader_.join();
}

MonitorRun MonitorInstall::Wait(double seconds) {
  MonitorRun run;
  int status = 0;
  const double deadline = SecondsNow() + seconds;
  bool hung = false;
  // With WNOHANG, 0 means the child is still running; its pid, or -1 on an error, ends the loop.
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (SecondsNow() > deadline) {
      hung = true;
      break;
    }
    usleep(20000);
  }
  std::string stacks;
  if (hung) {
    stacks = "\n--- did not end within " + std::to_string(seconds) + " s; its threads:\n" +
             ThreadStacks(pid_);
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
  // A reaped pid can be given to another process, so it is forgotten at once; Kill and the
  // destructor act only on a positive one.
  pid_ = -1;
  run.seconds = SecondsNow() - startedAt_;
  // A death by signal is reported the way a shell does: SIGKILL, 9, gives 137. kHung is negative
  // and so cannot be mistaken for a real exit status.
  run.exitCode = hung                ? kHung
                 : WIFEXITED(status) ? WEXITSTATUS(status)
                                     : 128 + WTERMSIG(status);
  run.console = Console();
  run.errors = ReadHostFile(root_ + "/console.err") + stacks;
  // Once the thread is joined nobody else touches received_, so it can be moved out without the
  // lock, and the socket can be closed.
  StopLogReader();
  run.systemLog = std::move(received_);
  received_.clear();
  close(socket_);
  socket_ = -1;
  unlink(socketPath_.c_str());
  return run;
}

MonitorRun MonitorInstall::Stop(double seconds) {
  Kill(SIGTERM);
  return Wait(seconds);
}

void MonitorInstall::Kill(int signal) const {
  if (pid_ > 0) kill(pid_, signal);
}

bool MonitorInstall::Pause() const {
  if (pid_ <= 0 || kill(pid_, SIGSTOP) != 0) return false;
  const double deadline = SecondsNow() + 10;
  do {
    // The state follows the command name, which is in parentheses and may hold blanks.
    const std::string stat = ReadHostFile("/proc/" + std::to_string(pid_) + "/stat");
    const size_t end = stat.rfind(')');
    // For "(name) T 1" the four characters from the last parenthesis are ") T ", where T is the
    // stopped state. Searching from the right copes with a name that itself holds a parenthesis.
    if (end != std::string::npos && stat.compare(end, 4, ") T ") == 0) return true;
    usleep(1000);
  } while (SecondsNow() < deadline);
  return false;
}

std::string MonitorInstall::Console() const { return ReadHostFile(root_ + "/console.out"); }
std::string MonitorInstall::Trace() const { return ReadHostFile(root_ + "/trace.txt"); }

namespace {

bool PollFor(const std::function<bool()>& done, double seconds) {
  double deadline = SecondsNow() + seconds;
  // The condition is tried before the clock is looked at, so even a limit of 0 seconds gets one
  // check.
  while (!done()) {
    if (SecondsNow() > deadline) return false;
    usleep(20000);
  }
  return true;
}

}  // namespace

bool MonitorInstall::WaitForTrace(const std::string& line, double seconds) const {
  // The added \n keeps a half-written line from matching. The start is not tied down, so `line`
  // may also be the tail of a longer one.
  return PollFor([&] { return Trace().find(line + "\n") != std::string::npos; }, seconds);
}

bool MonitorInstall::WaitForConsole(const std::string& text, double seconds) const {
  return PollFor([&] { return Console().find(text) != std::string::npos; }, seconds);
}

void MonitorInstall::Configure(const std::vector<std::string>& directories,
                               const std::vector<std::string>& scripts,
                               const std::vector<std::string>& patterns,
                               const std::string& extraSettings) const {
  auto lines = [](const std::vector<std::string>& list) {
    std::string text;
    for (const auto& entry : list) text += entry + "\r\n";
    return text;
  };
  WriteFile("Config/FmRepDir.txt", lines(directories));
  WriteFile("Config/FmRepScript.txt", lines(scripts));
  std::string content = lines(patterns), encoded, value;
  // The integrity value is computed over the plain CRLF text, not its Base64 form. Without
  // patterns, both the pattern file and RepFileChkVal are left empty.
  if (!patterns.empty()) {
    Base64Encode(content, &encoded);
    ComputeIntegrityValue(content, kContentIntegrityName, &value);
  }
  WriteFile("Config/FmRepFileInfo.txt", encoded);
  // extraSettings lands in the same section just as it is, so each of its lines needs its own
  // \r\n.
  WriteFile("qodFileRepHelper.ini",
            "[qodFileRepHelper]\r\nRepFileChkVal=" + value + "\r\n" + extraSettings);
}

void MonitorInstall::SetRunFlag(const std::string& value) const {
  // This test process has no drives.ini: its C: is the whole tree.
  std::string path = "C:" + appDir_ + "/qodFileRepHelper.ini";
  // For example, /tmp/x/drive-c/app/qodFileRepHelper.ini is addressed as
  // C:\tmp\x\drive-c\app\qodFileRepHelper.ini.
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  WriteProfileString(kSettingsSection, "Running", value, path);
}

std::string ReplacementLog(const MonitorInstall& install) {
  std::string log;
  if (!std::filesystem::is_directory(install.appDir() + "/Log")) return log;
  // The iteration order is unspecified, so with several hourly files the text need not be in order
  // of time; look for pieces in it rather than for their sequence.
  for (const auto& entry : std::filesystem::directory_iterator(install.appDir() + "/Log")) {
    log += ReadHostFile(entry.path());
  }
  return log;
}

size_t Count(const std::string& text, const std::string& piece) {
  size_t n = 0;
  // Moving on by one character counts overlaps: "aa" stands twice in "aaa". An empty piece would
  // count once per position, text.size() + 1 in all.
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}
