#include "platform/process_setup.h"

#include <csignal>

#include "platform/linux/command_cgroups.h"

namespace plat {

bool InitialiseProcess() {
  // A console whose reader went away must not kill the Monitor in the middle of a rewrite, and
  // neither must the notice that another process opens a file we briefly hold a lease on.
  // Found before any thread starts: whether each OnCleanCommand may have a cgroup of its own.
  host::FindCommandCgroupParent();
  return std::signal(SIGPIPE, SIG_IGN) != SIG_ERR && std::signal(SIGIO, SIG_IGN) != SIG_ERR;
}

}  // namespace plat
