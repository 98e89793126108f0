// A program started right inside a cgroup: clone3 with CLONE_INTO_CGROUP (Linux 5.7), or, on
// an older kernel, a fork whose child enters the cgroup before it execs. Either way none of the
// program's own code runs outside the cgroup, so nothing it starts can be left outside.
#include <fcntl.h>
#include <linux/sched.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/linux/descriptor.h"
#include "platform/linux/program_spawn.h"

extern char** environ;

namespace plat::host {

namespace {

// What the child reports back before it would exec: how far it got, and the error.
enum Stage : int { kEnterCgroup = 1, kPrepare = 2, kExec = 3 };
struct Failure {
  int stage;
  int error;
};

// The kernel's signal set: 64 signals on every architecture we build for.
constexpr size_t kSigsetBytes = 8;

// Everything the child needs, made before the fork: the child of a threaded process may call
// nothing that allocates or locks, so it makes raw system calls only (a sanitizer's wrappers
// of the libc ones could take a lock some other thread held at the fork).
struct ChildPlan {
  std::vector<const char*> files;  // where to look for the program, in order
  char* const* argv;
  int enterCgroup;  // cgroup.procs to write ourselves into, or -1
  bool nullInput;
  int report;
};

[[noreturn]] void Fail(const ChildPlan& plan, int stage, int error) {
  const Failure failure{stage, error};
  syscall(SYS_write, plan.report, &failure, sizeof failure);
  syscall(SYS_exit_group, 127);
  __builtin_unreachable();
}

[[noreturn]] void RunChild(const ChildPlan& plan) {
  static const unsigned char none[32] = {};  // SIG_DFL, no flags, an empty mask: all zeros
  unsigned char all[kSigsetBytes];
  std::memset(all, 0xff, sizeof all);
  // Blocked until every handler of ours is gone, so none runs in the child.
  syscall(SYS_rt_sigprocmask, SIG_SETMASK, all, nullptr, kSigsetBytes);
  for (int sig = 1; sig <= static_cast<int>(kSigsetBytes * 8); ++sig) {
    syscall(SYS_rt_sigaction, sig, none, nullptr, kSigsetBytes);
  }
  if (plan.enterCgroup >= 0 && syscall(SYS_write, plan.enterCgroup, "0", 1) != 1) {
    Fail(plan, kEnterCgroup, errno);
  }
  if (syscall(SYS_setpgid, 0, 0) != 0) Fail(plan, kPrepare, errno);
  if (plan.nullInput) {
    const long fd = syscall(SYS_openat, AT_FDCWD, "/dev/null", O_RDONLY);
    if (fd < 0) Fail(plan, kPrepare, errno);
    if (fd != 0) {
      if (syscall(SYS_dup3, fd, 0, 0) < 0) Fail(plan, kPrepare, errno);
      syscall(SYS_close, fd);
    }
  }
  // Nothing of ours beyond 0-2; the report pipe closes itself at the exec.
  if (syscall(SYS_close_range, 3, plan.report - 1, 0) != 0 ||
      syscall(SYS_close_range, plan.report + 1, ~0U, 0) != 0) {
    for (int fd = 3; fd < 1024; ++fd) {  // before Linux 5.9
      if (fd != plan.report) syscall(SYS_close, fd);
    }
  }
  syscall(SYS_rt_sigprocmask, SIG_SETMASK, none, nullptr, kSigsetBytes);
  // As execvp searches PATH: a file found but not executable is remembered over "not found".
  bool denied = false;
  for (const char* file : plan.files) {
    syscall(SYS_execve, file, plan.argv, environ);
    const int error = errno;
    if (error == EACCES) {
      denied = true;
    } else if (error != ENOENT && error != ENOTDIR && error != ESTALE && error != ENODEV &&
               error != ETIMEDOUT) {
      Fail(plan, kExec, error);
    }
  }
  Fail(plan, kExec, denied ? EACCES : ENOENT);
}

// The files to try for `program`: itself when it has a slash, else each PATH entry's.
std::vector<std::string> Candidates(const std::string& program) {
  if (program.find('/') != std::string::npos) return {program};
  const char* path = std::getenv("PATH");
  const std::string list = path ? path : "/bin:/usr/bin";
  std::vector<std::string> files;
  for (size_t start = 0;;) {
    const size_t end = list.find(':', start);
    const std::string directory = list.substr(start, end - start);
    files.push_back((directory.empty() ? "." : directory) + "/" + program);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return files;
}

// A descriptor above 2, so the child's descriptors 0-2 never stand in its way.
int AboveStandard(int fd) {
  if (fd < 0 || fd > 2) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  close(fd);
  return moved;
}

}  // namespace

int SpawnProgramInCgroup(std::vector<std::string> args, int cgroup, bool nullInput, pid_t* pid,
                         bool* refused) {
  *refused = false;
  if (args.empty()) return ENOENT;
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const std::vector<std::string> candidates = Candidates(args[0]);
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return errno;
  Descriptor reading(AboveStandard(ends[0])), writing(AboveStandard(ends[1]));
  if (reading.fd() < 0 || writing.fd() < 0) return EMFILE;
  ChildPlan plan{{}, argv.data(), -1, nullInput, writing.fd()};
  for (const std::string& file : candidates) plan.files.push_back(file.c_str());

  // Our handlers must not run in the child before it has reset them.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  clone_args into{};
  into.flags = CLONE_INTO_CGROUP;
  into.exit_signal = SIGCHLD;
  into.cgroup = static_cast<uint64_t>(cgroup);
  long child = syscall(SYS_clone3, &into, sizeof into);
  int cloneError = child < 0 ? errno : 0;
  Descriptor enter;
  if (child < 0 && (cloneError == ENOSYS || cloneError == E2BIG || cloneError == EINVAL)) {
    // No clone3, or one that cannot start in a cgroup: a plain fork that enters it itself.
    enter.Reset(AboveStandard(openat(cgroup, "cgroup.procs", O_WRONLY | O_CLOEXEC)));
    plan.enterCgroup = enter.fd();
    child = enter.fd() < 0 ? -1 : syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);
    cloneError = child < 0 ? (enter.fd() < 0 ? EACCES : errno) : 0;
  }
  if (child == 0) RunChild(plan);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (child < 0) {
    // The cgroup would not take it (EBUSY, EOPNOTSUPP, a permission): the caller starts the
    // program without it; a shortage of processes or memory shows again there.
    *refused = true;
    return cloneError;
  }
  writing.Close();
  Failure failure{0, 0};
  ssize_t got;
  while ((got = read(reading.fd(), &failure, sizeof failure)) < 0 && errno == EINTR) {
  }
  if (got <= 0) {
    *pid = static_cast<pid_t>(child);
    return 0;
  }
  while (waitpid(static_cast<pid_t>(child), nullptr, 0) < 0 && errno == EINTR) {
  }
  *refused = failure.stage == kEnterCgroup;
  return failure.error != 0 ? failure.error : ECHILD;
}

}  // namespace plat::host
