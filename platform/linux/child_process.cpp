#include "platform/child_process.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>

#include "platform/code_page.h"
#include "platform/linux/command_line.h"
#include "platform/linux/drive_table.h"
#include "platform/linux/host_path.h"
#include "platform/linux/utf8.h"

extern char** environ;

namespace plat {

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    End();
    pid_ = std::exchange(other.pid_, -1);
  }
  return *this;
}

ChildProcess::~ChildProcess() { End(); }

bool ChildProcess::Start(std::string_view gbkCommandLine, const std::vector<std::string>& arguments,
                         std::u16string_view driveFile, std::string* error) {
  End();
  std::vector<std::string> items = host::SplitCommandLine(gbkCommandLine);
  if (items.empty() || items[0].empty()) {
    *error = "命令行为空";
    return false;
  }
  std::u16string program = GbkToWide(items[0]);
  std::string file;
  if (host::IsDrivePath(program)) {
    if (!host::ResolveHostPath(program, &file)) {
      *error = "程序路径不在 drives.ini 的任何映射之内";
      return false;
    }
  } else {
    file = host::WideToHostName(program);
  }
  if (driveFile.starts_with(u"\\\\?\\")) driveFile.remove_prefix(4);
  std::string hostFile;
  if (!host::ResolveHostPath(driveFile, &hostFile)) hostFile = host::WideToHostName(driveFile);

  std::vector<std::string> args{file};
  for (size_t i = 1; i < items.size(); ++i) args.push_back(host::WideToUtf8(GbkToWide(items[i])));
  for (const std::string& argument : arguments) args.push_back(host::WideToUtf8(GbkToWide(argument)));
  args.push_back(hostFile);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  // The Monitor blocks its stop signals for its own signal thread; a child must not inherit that,
  // or it could never be asked to end.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // It reads nothing from the Monitor's console.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = -1;
  const int result = posix_spawnp(&pid, file.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (result != 0) {
    *error = std::strerror(result);  // ASCII under the C locale the Monitor runs in
    return false;
  }
  pid_ = pid;
  return true;
}

bool ChildProcess::HasEnded(int* status) {
  if (pid_ <= 0) return true;
  int raw = 0;
  const pid_t done = waitpid(pid_, &raw, WNOHANG);
  if (done == 0) return false;
  if (done < 0 && errno == EINTR) return false;
  *status = done < 0 ? -1 : WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  pid_ = -1;
  return true;
}

void ChildProcess::End() {
  if (pid_ <= 0) return;
  kill(-pid_, SIGKILL);
  kill(pid_, SIGKILL);
  while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

}  // namespace plat
