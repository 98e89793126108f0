/*
 * Turns a command line into an argument list and starts a program from such a list.
 * CommandLineArguments puts the program first, the shape SpawnProgram takes; SpawnProgram sets out
 * signals, grouping and descriptors as spawn attributes and file actions, which take effect in the
 * child before the program runs.
 */
#include "platform/linux/program_spawn.h"

#include <fcntl.h>
#include <spawn.h>

#include <csignal>

#include "platform/code_page.h"
#include "platform/linux/command_line.h"
#include "platform/linux/drive_table.h"
#include "platform/linux/host_path.h"
#include "platform/linux/utf8.h"

extern char** environ;

namespace plat::host {

bool CommandLineArguments(std::string_view gbkCommandLine, std::vector<std::string>* args) {
  std::vector<std::string> items = SplitCommandLine(gbkCommandLine);
  if (items.empty() || items[0].empty()) return false;
  const std::u16string program = GbkToWide(items[0]);
  std::string file;
  if (IsDrivePath(program)) {
    if (!ResolveHostPath(program, &file)) return false;
  } else {
    file = WideToHostName(program);
  }
  // Cleared only once the program has resolved, so a failure leaves the caller's list as it was.
  args->clear();
  args->push_back(file);
  for (size_t i = 1; i < items.size(); ++i) args->push_back(WideToUtf8(GbkToWide(items[i])));
  return true;
}

int SpawnProgram(std::vector<std::string> args, SpawnGroup group, bool nullInput, pid_t* pid) {
  std::vector<char*> argv;
  // These pointers lead into the by-value `args`, which outlives the spawn call.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  // Ignored signals stay ignored across an exec, so each is put back to its default.
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (group == SpawnGroup::kOwnSession) {
    flags |= POSIX_SPAWN_SETSID;
  } else {
    // Group 0 means a new group numbered by the child's own process id.
    posix_spawnattr_setpgroup(&attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attr, flags);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (nullInput) posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // Returns the error number itself rather than setting errno.
  const int error = posix_spawnp(pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return error;
}

}  // namespace plat::host
