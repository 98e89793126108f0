#include "platform/process.h"

#include <fcntl.h>
#include <grp.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_labels.h"
#include "tests/support/test_support.h"

namespace plat {
namespace {

using namespace std::chrono_literals;

// Narrow literals are GBK in this build; host names are spelled as UTF-8 bytes.
std::string Utf8(std::u8string_view text) { return std::string(text.begin(), text.end()); }

bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

bool ProcessDirectoryExists(pid_t pid) {
  return access(("/proc/" + std::to_string(pid)).c_str(), F_OK) == 0;
}

// "qod-unit-XXXXXX": no other process runs a program of a name built from it.
std::string Unique(const TempDir& tmp) { return std::filesystem::path(tmp.host()).filename(); }

std::string CopyOfSleep(const TempDir& tmp, const std::string& name) {
  std::filesystem::copy_file("/bin/sleep", tmp.hostPath(name));
  return tmp.hostPath(name);
}

// A child of the test, killed and reaped on the way out whatever the test did to it.
class Child {
 public:
  Child(const std::string& program, std::vector<std::string> argv) {
    std::vector<char*> raw;
    for (std::string& arg : argv) raw.push_back(arg.data());
    raw.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, program.c_str(), nullptr, nullptr, raw.data(), environ), 0);
  }
  ~Child() {
    if (!reaped_) {
      kill(pid_, SIGKILL);
      Reap();
    }
  }
  uint32_t id() const { return static_cast<uint32_t>(pid_); }
  // The wait status if it has already ended; never waits.
  std::optional<int> EndedStatus() {
    int status;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return std::nullopt;
    reaped_ = true;
    return status;
  }
  void Reap() {
    int status;
    waitpid(pid_, &status, 0);
    reaped_ = true;
  }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

std::optional<std::string> NameInSnapshot(uint32_t id) {
  std::vector<ProcessEntry> entries;
  if (!SnapshotProcesses(&entries)) return "(no snapshot)";
  for (const ProcessEntry& entry : entries) {
    if (entry.id == id) return entry.exeFileName;
  }
  return std::nullopt;
}

// Runs `look` in a forked child that has become an unprivileged user and returns its answer.
std::string AsAnotherUser(const std::function<std::string()>& look) {
  int fds[2];
  if (pipe(fds) != 0) return "(no pipe)";
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string text = setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0
                           ? look()
                           : "(no user change)";
    if (write(fds[1], text.data(), text.size()) < 0) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  std::string text;
  char buffer[256];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  int status;
  waitpid(pid, &status, 0);
  return text;
}

QOD_LABELS(ProcessSnapshotTest, "threads");
TEST(ProcessSnapshotTest, ListsEachProcessOnceIncludingItself) {
  std::vector<ProcessEntry> entries;
  ASSERT_TRUE(SnapshotProcesses(&entries));
  std::set<uint32_t> ids;
  for (const ProcessEntry& entry : entries) {
    EXPECT_NE(entry.id, 0u);
    EXPECT_TRUE(ids.insert(entry.id).second) << entry.id;
  }
  EXPECT_EQ(NameInSnapshot(CurrentProcessId()), program_invocation_short_name);
  EXPECT_EQ(CurrentProcessId(), static_cast<uint32_t>(getpid()));
}

TEST(ProcessSnapshotTest, NamesAProcessByItsExecutableFile) {
  TempDir tmp;
  const std::string u = Unique(tmp);
  struct Case {
    std::string file;  // host name of the copy it runs
    bool removeWhileRunning;
    std::string expected;  // GBK
  };
  const Case cases[] = {
      {"sleep-" + u, false, "sleep-" + u},  // longer than the kernel's 15-byte short name
      {"gone-" + u, true, "gone-" + u},
      {Utf8(u8"睡眠-") + u, true, "睡眠-" + u},
      // Only the kernel's mark is dropped, not the same words in a real name.
      {"kept-" + u + " (deleted)", false, "kept-" + u + " (deleted)"},
      {"both-" + u + " (deleted)", true, "both-" + u + " (deleted)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Child child(CopyOfSleep(tmp, c.file), {"first-argument-is-not-the-name", "30"});
    if (c.removeWhileRunning) std::filesystem::remove(tmp.hostPath(c.file));
    EXPECT_EQ(NameInSnapshot(child.id()), c.expected);
  }
}

TEST(ProcessSnapshotTest, ProcessWhoseExecutableIsHiddenIsNamedByItsFirstArgument) {
  TempDir tmp;
  const std::string u = Unique(tmp);
  std::string exe = CopyOfSleep(tmp, "hidden-" + u);
  // Root looks on as another user; anybody else cannot see the link of a program they may
  // run but not read.
  std::filesystem::permissions(exe, std::filesystem::perms::owner_exec);
  Child child(exe, {"/no/such/dir/first-" + u, "30"});
  auto look = [&] { return NameInSnapshot(child.id()).value_or("(not listed)"); };
  EXPECT_EQ(geteuid() == 0 ? AsAnotherUser(look) : look(), "first-" + u);
}

TEST(ProcessSnapshotTest, ZombieIsListedWithoutAName) {
  Child child("/bin/true", {"true"});
  ASSERT_TRUE(Eventually([&] {
    std::ifstream stat("/proc/" + std::to_string(child.id()) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    return text.find(") Z ") != std::string::npos;
  }));
  EXPECT_EQ(NameInSnapshot(child.id()), "");
}

QOD_LABELS(ProcessRunsProgramTest, "threads");
// The panel's test for "our own Monitor": the program file at a path, also after an upgrade
// replaced it, and never a copy of the same program elsewhere.
TEST(ProcessRunsProgramTest, TellsTheProgramAtAPathFromCopiesElsewhere) {
  TempDir tmp;
  const std::string ours = CopyOfSleep(tmp, "ours");
  CopyOfSleep(tmp, "theirs");
  Child runningOurs(ours, {"ours", "30"});
  Child runningTheirs(tmp.hostPath("theirs"), {"theirs", "30"});
  ASSERT_TRUE(Eventually([&] { return NameInSnapshot(runningOurs.id()) == "ours"; }));
  ASSERT_TRUE(Eventually([&] { return NameInSnapshot(runningTheirs.id()) == "theirs"; }));

  EXPECT_TRUE(ProcessRunsProgram(runningOurs.id(), tmp.drive("ours")));
  EXPECT_FALSE(ProcessRunsProgram(runningTheirs.id(), tmp.drive("ours")));
  EXPECT_FALSE(ProcessRunsProgram(CurrentProcessId(), tmp.drive("ours")));
  EXPECT_FALSE(ProcessRunsProgram(runningOurs.id(), tmp.drive("missing")));

  // An upgrade puts a new file in its place; the running process still counts as ours.
  std::filesystem::copy_file("/bin/sleep", tmp.hostPath("ours.new"));
  std::filesystem::rename(tmp.hostPath("ours.new"), ours);
  EXPECT_TRUE(ProcessRunsProgram(runningOurs.id(), tmp.drive("ours")));
  EXPECT_FALSE(ProcessRunsProgram(runningTheirs.id(), tmp.drive("ours")));
}

QOD_LABELS(ProcessTerminateTest, "threads");
TEST(ProcessTerminateTest, ReturnsOnlyOnceTheProcessHasEnded) {
  TempDir tmp;
  Child child(CopyOfSleep(tmp, "victim-" + Unique(tmp)), {"victim", "30"});
  ProcessHandle opened;
  ASSERT_TRUE(OpenProcess(child.id(), &opened));
  ProcessHandle handle(std::move(opened));
  EXPECT_FALSE(opened.IsOpen());
  ASSERT_TRUE(handle.IsOpen());

  ASSERT_TRUE(TerminateProcess(handle, 1));
  std::optional<int> status = child.EndedStatus();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFSIGNALED(*status));
  EXPECT_EQ(WTERMSIG(*status), SIGTERM);
}

bool IgnoresSigterm(uint32_t id) {
  std::ifstream status("/proc/" + std::to_string(id) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigIgn:", 0) == 0) {
      return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1;
    }
  }
  return false;
}

// The request comes first and is enough for a process that heeds it, even a stopped one;
// SIGKILL comes only to one that lets the grace pass.
TEST(ProcessTerminateTest, AsksFirstAndKillsOnlyAfterTheGrace) {
  struct Case {
    const char* name;
    const char* script;
    bool stopped;
    int endingSignal;
  } cases[] = {
      {"heeds", "exec sleep 30", false, SIGTERM},
      {"stopped", "exec sleep 30", true, SIGTERM},
      {"ignores", "trap '' TERM; exec sleep 30", false, SIGKILL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Child child("/bin/sh", {"sh", "-c", c.script});
    // Past the shell's own start, so its trap is in place.
    ASSERT_TRUE(Eventually([&] {
      std::error_code error;
      return std::filesystem::read_symlink("/proc/" + std::to_string(child.id()) + "/exe", error)
                 .filename() == "sleep";
    }));
    if (c.endingSignal == SIGKILL) {
      ASSERT_TRUE(IgnoresSigterm(child.id()));
    }
    if (c.stopped) kill(static_cast<pid_t>(child.id()), SIGSTOP);
    ProcessHandle handle;
    ASSERT_TRUE(OpenProcess(child.id(), &handle));
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(TerminateProcess(handle, 1));
    const auto took = std::chrono::steady_clock::now() - asked;
    std::optional<int> status = child.EndedStatus();
    ASSERT_TRUE(status.has_value());
    ASSERT_TRUE(WIFSIGNALED(*status));
    EXPECT_EQ(WTERMSIG(*status), c.endingSignal);
    if (c.endingSignal == SIGKILL) {
      EXPECT_GE(took, std::chrono::milliseconds(kStopGraceMs));
    }
  }
}

TEST(ProcessTerminateTest, HandleStaysWithTheProcessItWasOpenedOn) {
  Child child("/bin/sleep", {"sleep", "30"});
  ProcessHandle handle;
  ASSERT_TRUE(OpenProcess(child.id(), &handle));
  kill(static_cast<pid_t>(child.id()), SIGKILL);
  child.Reap();
  // Its id may now go to another process; the handle must not reach that one.
  EXPECT_FALSE(TerminateProcess(handle, 1));

  handle.Close();
  EXPECT_FALSE(handle.IsOpen());
  EXPECT_FALSE(TerminateProcess(handle, 1));
}

QOD_LABELS(ProcessOpenTest, "threads");
TEST(ProcessOpenTest, FailsForAMissingOrForbiddenProcess) {
  ProcessHandle handle;
  EXPECT_FALSE(OpenProcess(0, &handle));
  uint32_t pidMax = 0;
  std::ifstream("/proc/sys/kernel/pid_max") >> pidMax;
  ASSERT_GT(pidMax, 0u);
  EXPECT_FALSE(OpenProcess(pidMax, &handle));
  uint32_t ended;
  {
    Child child("/bin/true", {"true"});
    child.Reap();
    ended = child.id();
  }
  EXPECT_FALSE(OpenProcess(ended, &handle));
  EXPECT_FALSE(handle.IsOpen());

  Child child("/bin/sleep", {"sleep", "30"});
  if (geteuid() == 0) {
    EXPECT_EQ(AsAnotherUser([&] {
                ProcessHandle h;
                return std::string(OpenProcess(child.id(), &h) ? "opened" : "refused");
              }),
              "refused");
  } else {
    struct stat init {};
    if (stat("/proc/1", &init) == 0 && init.st_uid != geteuid()) {
      EXPECT_FALSE(OpenProcess(1, &handle));
    }
  }
}

// Reports what it was started with: its arguments, its session and its descriptors.
constexpr char kReportScript[] = R"(#!/bin/sh
dir=$(dirname "$0")
{
  echo "$#"
  for a in "$@"; do printf '[%s]\n' "$a"; done
  echo "session $(cut -d' ' -f6 /proc/$$/stat) $$"
  for f in /proc/$$/fd/*; do readlink "$f"; done
} > "$dir/out.tmp"
mv "$dir/out.tmp" "$dir/out.txt"
)";

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

QOD_LABELS(ProcessLaunchTest, "threads");
TEST(ProcessLaunchTest, DrivePathProgramGetsExactlyTheSplitArgumentsAndNothingElse) {
  TempDir tmp;
  const std::string dir = Utf8(u8"带 空格");
  tmp.write(dir + "/report.sh", kReportScript);
  std::filesystem::permissions(tmp.hostPath(dir + "/report.sh"), std::filesystem::perms::owner_all);
  const std::string pwned = tmp.hostPath("pwned");
  const std::string line = "\"" + tmp.drive() +
                           "\\带 空格\\report.sh\" plain \"two words\" a\\\"b \"x;touch " + pwned +
                           "\" \"$(touch " + pwned + ")\" 'single quoted' \"\" 中文 back\\slash";

  // A descriptor the panel holds open without close-on-exec must still not reach the program.
  int inherited = open(tmp.hostPath("inherit-me").c_str(), O_CREAT | O_RDWR, 0600);
  ASSERT_GE(inherited, 0);
  bool started = CreateProcessFromCommandLine(line);
  close(inherited);
  ASSERT_TRUE(started);

  ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(tmp.hostPath(dir + "/out.txt")); }));
  std::vector<std::string> lines = Lines(tmp.read(dir + "/out.txt"));
  const std::vector<std::string> arguments = {
      "10",        "[plain]",  "[two words]", "[a\"b]", "[x;touch " + pwned + "]",
      "[$(touch " + pwned + ")]", "['single]", "[quoted']", "[]", "[" + Utf8(u8"中文") + "]",
      "[back\\slash]"};
  ASSERT_GT(lines.size(), arguments.size());
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 11), arguments);
  EXPECT_FALSE(std::filesystem::exists(pwned));

  unsigned sid = 0, pid = 0;
  ASSERT_EQ(std::sscanf(lines[11].c_str(), "session %u %u", &sid, &pid), 2) << lines[11];
  EXPECT_EQ(sid, pid) << "not in a session of its own";
  for (size_t i = 12; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].find("inherit-me"), std::string::npos) << lines[i];
  }

  // Nobody waits for it, yet it must not linger as a zombie once it has ended.
  EXPECT_TRUE(Eventually([&] { return !ProcessDirectoryExists(static_cast<pid_t>(pid)); }));
}

TEST(ProcessLaunchTest, BareNameIsFoundThroughPathAndStartsWithDefaultSignals) {
  TempDir tmp;
  // What the panel set for itself must not carry over: the Monitor blocks and ignores nothing.
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous);
  sigset_t usr2, previousMask;
  sigemptyset(&usr2);
  sigaddset(&usr2, SIGUSR2);
  pthread_sigmask(SIG_BLOCK, &usr2, &previousMask);
  // cp copies the status of the very process that was started.
  bool started = CreateProcessFromCommandLine("cp /proc/self/status " + tmp.hostPath("status.tmp"));
  pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
  sigaction(SIGPIPE, &previous, nullptr);
  ASSERT_TRUE(started);

  // cp writes the copy piecemeal: wait for the last line of it.
  ASSERT_TRUE(Eventually([&] {
    return tmp.read("status.tmp").find("nonvoluntary_ctxt_switches") != std::string::npos;
  }));
  std::string blocked, ignored;
  for (const std::string& line : Lines(tmp.read("status.tmp"))) {
    if (line.starts_with("SigBlk:\t")) blocked = line.substr(8);
    if (line.starts_with("SigIgn:\t")) ignored = line.substr(8);
  }
  EXPECT_EQ(blocked, "0000000000000000");
  // The C library's own two signals above 31 are left ignored by every spawn; the ones a
  // program handles are the standard ones.
  ASSERT_FALSE(ignored.empty());
  EXPECT_EQ(std::stoull(ignored, nullptr, 16) & 0x7FFFFFFFull, 0u) << ignored;
}

TEST(ProcessLaunchTest, RefusesWhatItCannotStart) {
  TempDir tmp;
  tmp.write("data.txt", "not a program");
  const std::string lines[] = {
      "",
      " " + tmp.drive("data.txt"),  // a leading blank leaves the program name empty
      "\"\" x",
      tmp.drive("no-such-program"),
      tmp.drive("data.txt"),  // not executable
      "Q:\\prog",             // no such drive
      "C:prog",
      "sub\\prog",
      "qod-no-such-program-" + Unique(tmp),
  };
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    EXPECT_FALSE(CreateProcessFromCommandLine(line));
  }
}

}  // namespace
}  // namespace plat
