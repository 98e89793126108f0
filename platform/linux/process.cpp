#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/code_page.h"
#include "platform/linux/command_line.h"
#include "platform/linux/drive_table.h"
#include "platform/linux/host_path.h"
#include "platform/linux/program_spawn.h"
#include "platform/linux/utf8.h"

namespace plat {
namespace {

// After SIGKILL, how long a caller that starts a replacement next waits for the process to go.
constexpr int kKillWaitMs = 2000;

std::string BaseName(std::string_view path) {
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool ReadLink(const std::string& link, std::string* target) {
  std::string buffer(256, '\0');
  for (;;) {
    ssize_t n = readlink(link.c_str(), buffer.data(), buffer.size());
    if (n < 0) return false;
    if (static_cast<size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<size_t>(n));
      *target = std::move(buffer);
      return true;
    }
    buffer.resize(buffer.size() * 2);
  }
}

// The kernel marks a replaced or removed executable with this suffix; the program keeps its
// name. A file really named so is told apart by being the very file the process runs.
std::string WithoutDeletedMark(const std::string& procDir, const std::string& target) {
  constexpr std::string_view kMark = " (deleted)";
  if (!target.ends_with(kMark)) return target;
  struct stat running {}, named {};
  if (stat((procDir + "/exe").c_str(), &running) == 0 && stat(target.c_str(), &named) == 0 &&
      running.st_dev == named.st_dev && running.st_ino == named.st_ino) {
    return target;
  }
  return target.substr(0, target.size() - kMark.size());
}

// The host name of the program a process runs; another user's process hides its executable
// link, so its first argument stands in. Kernel threads and zombies have neither.
std::string ExecutableName(const std::string& procDir) {
  std::string target;
  if (ReadLink(procDir + "/exe", &target)) return BaseName(WithoutDeletedMark(procDir, target));

  int fd = open((procDir + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string first;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) {
    std::string_view chunk(buffer, static_cast<size_t>(n));
    size_t end = chunk.find('\0');
    first.append(chunk.substr(0, end));
    if (end != std::string_view::npos) break;
  }
  close(fd);
  return BaseName(first);
}

bool ParseProcessId(const char* name, uint32_t* id) {
  uint64_t value = 0;
  if (*name == '\0') return false;
  for (const char* c = name; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(*c - '0');
    if (value > UINT32_MAX) return false;
  }
  *id = static_cast<uint32_t>(value);
  return value != 0;
}

int PidfdOpen(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// Kernels before 5.3 have no pidfds; whether this one has is asked once.
bool HavePidfd() {
  static const bool have = [] {
    int fd = PidfdOpen(getpid());
    if (fd >= 0) close(fd);
    return fd >= 0 || errno != ENOSYS;
  }();
  return have;
}

int PidfdSendSignal(int pidfd, int signal) {
  return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

// Without pidfds the handle holds the process's /proc directory: it cannot be signalled
// through, but it stops answering once that process is gone, even if the id is reused.
bool ProcDirectoryAlive(int dirFd) {
  int fd = openat(dirFd, "stat", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[512];
  ssize_t n = read(fd, buffer, sizeof buffer - 1);
  close(fd);
  if (n <= 0) return false;
  buffer[n] = '\0';
  const char* paren = std::strrchr(buffer, ')');
  return paren != nullptr && paren[1] == ' ' && paren[2] != 'Z' && paren[2] != 'X';
}

bool WaitForEnd(int fd, bool isPidfd, int waitMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    // Rounded up: a grace cut short by the fraction of a millisecond is no grace.
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count();
    if (isPidfd) {
      pollfd p{fd, POLLIN, 0};
      int ready = poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
      if (ready > 0) return true;
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0 || left <= 0) return false;
    } else {
      if (!ProcDirectoryAlive(fd)) return true;
      if (left <= 0) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

// Reaps the child when it ends, so it leaves no zombie, without touching anybody else's
// children or the SIGCHLD disposition.
void ReapLater(pid_t pid) {
  try {
    std::thread([pid] {
      int status;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the child still runs, it only stays a zombie until we exit.
  }
}

}  // namespace

bool SnapshotProcesses(std::vector<ProcessEntry>* entries) {
  entries->clear();
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return false;
  while (dirent* entry = readdir(proc)) {
    ProcessEntry process;
    if (!ParseProcessId(entry->d_name, &process.id)) continue;
    std::string name = ExecutableName(std::string("/proc/") + entry->d_name);
    process.exeFileName = WideToGbk(host::HostNameToWide(name));
    entries->push_back(std::move(process));
  }
  closedir(proc);
  return !entries->empty();
}

uint32_t CurrentProcessId() { return static_cast<uint32_t>(getpid()); }

bool ProcessRunsProgram(uint32_t id, std::string_view gbkProgramPath) {
  std::string host;
  if (!host::ResolveHostPath(GbkToWide(gbkProgramPath), &host)) return false;
  const std::string procDir = "/proc/" + std::to_string(id);
  struct stat program {}, running {};
  const bool programThere = stat(host.c_str(), &program) == 0;
  if (programThere && stat((procDir + "/exe").c_str(), &running) == 0) {
    if (running.st_dev == program.st_dev && running.st_ino == program.st_ino) return true;
  }
  // The same place by name: links and doubled separators on the way do not count.
  const size_t slash = host.find_last_of('/');
  if (slash == std::string::npos) return false;
  char* real = realpath(slash == 0 ? "/" : host.substr(0, slash).c_str(), nullptr);
  if (real == nullptr) return false;
  std::string canonical = std::string(real) + "/" + host.substr(slash + 1);
  std::free(real);
  if (canonical.starts_with("//")) canonical.erase(0, 1);

  std::string target;
  if (ReadLink(procDir + "/exe", &target)) {
    // A replaced binary: the process still runs the old file, which had our path.
    constexpr std::string_view kMark = " (deleted)";
    return target.ends_with(kMark) &&
           target.substr(0, target.size() - kMark.size()) == canonical;
  }
  // Another user's process hides its executable; the path it was started by stands in, as long
  // as it is a whole path.
  std::string first;
  const int fd = open((procDir + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[4096];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  close(fd);
  if (n <= 0) return false;
  first.assign(buffer, strnlen(buffer, static_cast<size_t>(n)));
  return first == canonical;
}

ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), id_(std::exchange(other.id_, 0)) {}

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, -1);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

ProcessHandle::~ProcessHandle() { Close(); }

void ProcessHandle::Close() {
  if (handle_ >= 0) close(handle_);
  handle_ = -1;
  id_ = 0;
}

bool OpenProcess(uint32_t id, ProcessHandle* handle) {
  handle->Close();
  if (id == 0 || id > static_cast<uint32_t>(INT32_MAX)) return false;
  auto pid = static_cast<pid_t>(id);
  int fd;
  if (HavePidfd()) {
    fd = PidfdOpen(pid);
    if (fd < 0) return false;
    // Signal 0 checks the right to kill the very process the descriptor names.
    if (PidfdSendSignal(fd, 0) != 0) {
      close(fd);
      return false;
    }
  } else {
    fd = open(("/proc/" + std::to_string(pid)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    if (kill(pid, 0) != 0 || !ProcDirectoryAlive(fd)) {
      close(fd);
      return false;
    }
  }
  handle->handle_ = fd;
  handle->id_ = id;
  return true;
}

// Linux lets nobody choose another process's exit status, so the code is dropped.
bool TerminateProcess(ProcessHandle& handle, uint32_t /*exitCode*/) {
  if (!handle.IsOpen()) return false;
  const bool isPidfd = HavePidfd();
  const int fd = handle.handle_;
  const auto pid = static_cast<pid_t>(handle.id_);
  auto send = [fd, pid, isPidfd](int signal) {
    if (isPidfd) return PidfdSendSignal(fd, signal) == 0;
    return ProcDirectoryAlive(fd) && kill(pid, signal) == 0;
  };
  // Asked first, so that it can put back what it changed (a Monitor at its closing prompt, the
  // modes of the terminal it shares with us); SIGKILL cannot be caught. A stopped process would
  // never see the request, so it is woken too.
  if (!send(SIGTERM)) return false;
  send(SIGCONT);
  if (WaitForEnd(fd, isPidfd, kStopGraceMs)) return true;
  if (!send(SIGKILL)) return WaitForEnd(fd, isPidfd, 0);
  // A caller that starts a replacement next must not find this one still running.
  WaitForEnd(fd, isPidfd, kKillWaitMs);
  return true;
}

bool CreateProcessFromCommandLine(std::string_view gbkCommandLine) {
  std::vector<std::string> args;
  if (!host::CommandLineArguments(gbkCommandLine, &args)) return false;
  // Its own session: the panel's terminal hanging up or a Ctrl+C there must not reach it.
  pid_t pid;
  if (host::SpawnProgram(std::move(args), host::SpawnGroup::kOwnSession, false, &pid) != 0) {
    return false;
  }
  ReapLater(pid);
  return true;
}

std::string_view WebBrowserLauncher() { return "xdg-open"; }

}  // namespace plat
