#include "platform/child_process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>

#include "platform/code_page.h"
#include "platform/linux/command_cgroups.h"
#include "platform/linux/drive_table.h"
#include "platform/linux/host_path.h"
#include "platform/linux/program_spawn.h"
#include "platform/linux/utf8.h"

namespace plat {

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : process_(std::exchange(other.process_, -1)), group_(std::exchange(other.group_, -1)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    End();
    process_ = std::exchange(other.process_, -1);
    group_ = std::exchange(other.group_, -1);
  }
  return *this;
}

ChildProcess::~ChildProcess() { End(); }

bool ChildProcess::Start(std::string_view gbkCommandLine, const std::vector<std::string>& arguments,
                         std::u16string_view driveFile, std::string* error) {
  End();
  std::vector<std::string> args;
  if (!host::CommandLineArguments(gbkCommandLine, &args)) {
    *error = gbkCommandLine.find_first_not_of(" \t") == std::string_view::npos
                 ? "命令行为空"
                 : "程序路径不在 drives.ini 的任何映射之内";
    return false;
  }
  if (driveFile.starts_with(u"\\\\?\\")) driveFile.remove_prefix(4);
  std::string hostFile;
  if (!host::ResolveHostPath(driveFile, &hostFile)) hostFile = host::WideToHostName(driveFile);
  for (const std::string& argument : arguments) args.push_back(host::WideToUtf8(GbkToWide(argument)));
  args.push_back(hostFile);

  // Its own process group, so ending it ends what it started; the Monitor's blocked stop
  // signals are not passed on, or it could never be asked to end; it reads nothing of ours.
  // Where it can have a cgroup of its own too, what leaves the group (setsid) stays in that.
  pid_t pid = -1;
  int cgroup = -1;
  group_ = host::MakeCommandCgroup(&cgroup);
  bool refused = group_ < 0;
  int result = refused ? 0 : host::SpawnProgramInCgroup(args, cgroup, true, &pid, &refused);
  if (cgroup >= 0) close(cgroup);
  if (refused) {
    host::EndCommandCgroup(std::exchange(group_, -1));
    result = host::SpawnProgram(std::move(args), host::SpawnGroup::kOwnProcessGroup, true, &pid);
  }
  if (result != 0) {
    host::EndCommandCgroup(std::exchange(group_, -1));
    *error = std::strerror(result);  // ASCII under the C locale the Monitor runs in
    return false;
  }
  process_ = pid;
  return true;
}

bool ChildProcess::HasEnded(int* status) {
  if (process_ <= 0) return true;
  // Looked at without reaping it: while it waits as a zombie its id cannot be given to another
  // process, so the group kill below reaches only what it started and left running.
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(process_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    if (errno == EINTR) return false;
    *status = -1;
    process_ = -1;
    return true;
  }
  if (info.si_pid == 0) return false;
  *status = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
  kill(-static_cast<pid_t>(process_), SIGKILL);
  host::EndCommandCgroup(std::exchange(group_, -1));
  while (waitpid(static_cast<pid_t>(process_), nullptr, 0) < 0 && errno == EINTR) {
  }
  process_ = -1;
  return true;
}

void ChildProcess::End() {
  if (process_ <= 0) return;
  kill(-process_, SIGKILL);
  kill(process_, SIGKILL);
  while (waitpid(process_, nullptr, 0) < 0 && errno == EINTR) {
  }
  process_ = -1;
  host::EndCommandCgroup(std::exchange(group_, -1));
}

}  // namespace plat
