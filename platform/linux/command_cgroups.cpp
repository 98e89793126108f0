#include "platform/linux/command_cgroups.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/linux/descriptor.h"

namespace plat::host {

namespace {

// The Monitor's own cgroup directory when it was delegated to it, else -1. Set once at the
// start, before any thread, and read-only after.
int parent = -1;
std::atomic<int64_t> nextNumber{1};

// How long killed processes get to go before their cgroup is removed: SIGKILL ends them at
// once unless one sleeps in the kernel (a hung NFS read); such a cgroup is left to the unit.
constexpr auto kGoneWait = std::chrono::seconds(2);

std::string Name(int64_t number) { return "clean-command-" + std::to_string(number); }

// A field of /proc/self/mountinfo with its \ooo escapes (a space is \040) undone.
std::string Unescaped(const std::string& field) {
  std::string text;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      text.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                       (field[i + 3] - '0')));
      i += 3;
    } else {
      text.push_back(field[i]);
    }
  }
  return text;
}

// The cgroup-v2 directory of this process: its "0::" path below the cgroup2 mount (on a hybrid
// system /sys/fs/cgroup/unified). Empty when there is none.
std::string OwnCgroupDirectory() {
  std::ifstream cgroups("/proc/self/cgroup");
  std::string line, path;
  while (std::getline(cgroups, line)) {
    if (line.starts_with("0::/")) path = line.substr(3);
  }
  if (path.empty()) return {};
  std::ifstream mounts("/proc/self/mountinfo");
  while (std::getline(mounts, line)) {
    const size_t dash = line.find(" - ");
    if (dash == std::string::npos || line.compare(dash + 3, 8, "cgroup2 ") != 0) continue;
    std::istringstream fields(line.substr(0, dash));
    std::string id, parentId, device, root, point;
    if (!(fields >> id >> parentId >> device >> root >> point)) continue;
    root = Unescaped(root);
    // In a cgroup namespace the mount may show only a subtree; our path is then below its root.
    if (root != "/") {
      if (!path.starts_with(root + "/") && path != root) continue;
      return Unescaped(point) + path.substr(root.size());
    }
    return Unescaped(point) + (path == "/" ? "" : path);
  }
  return {};
}

bool MarkedDelegated(int directory) {
  // systemd 251+ marks a cgroup it delegated with trusted.delegate, which only CAP_SYS_ADMIN may
  // read; later versions add user.delegate, which anyone may.
  for (const char* name : {"trusted.delegate", "user.delegate"}) {
    char value[8];
    if (fgetxattr(directory, name, value, sizeof value) == 1 && value[0] == '1') return true;
  }
  return false;
}

// The processes listed in `file` (cgroup.procs), read anew.
std::vector<pid_t> Listed(int directory, const char* file) {
  std::vector<pid_t> pids;
  Descriptor procs(openat(directory, file, O_RDONLY | O_CLOEXEC));
  if (procs.fd() < 0) return pids;
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(procs.fd(), buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  std::istringstream lines(text);
  for (pid_t pid; lines >> pid;) pids.push_back(pid);
  return pids;
}

bool Populated(int events) {
  char buffer[256];
  const ssize_t n = pread(events, buffer, sizeof buffer - 1, 0);
  if (n < 0) return false;  // removed already, or unreadable: nothing more to wait for
  buffer[n] = '\0';
  return std::string_view(buffer, n).find("populated 1") != std::string_view::npos;
}

}  // namespace

bool FindCommandCgroupParent() {
  const std::string path = OwnCgroupDirectory();
  if (path.empty()) return false;
  Descriptor directory(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.fd() < 0 || !MarkedDelegated(directory.fd())) return false;
  // cgroup v2 lets no process sit in a cgroup that hands controllers down to its children. The
  // Monitor stays where it is and puts each command in a child beside it: systemd enables no
  // controller in a delegated cgroup's cgroup.subtree_control, so that works as it stands. If
  // someone has enabled one there, the kernel refuses each command its cgroup (EBUSY) and the
  // command runs in its process group alone, as it would without delegation.
  parent = directory.Release();
  return true;
}

int64_t MakeCommandCgroup(int* directory) {
  *directory = -1;
  if (parent < 0) return -1;
  // A name taken (another Monitor in the same cgroup, or one left over) is skipped.
  for (int tries = 0; tries < 100; ++tries) {
    const int64_t number = nextNumber++;
    if (mkdirat(parent, Name(number).c_str(), 0755) != 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    *directory = openat(parent, Name(number).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (*directory >= 0) return number;
    unlinkat(parent, Name(number).c_str(), AT_REMOVEDIR);
    return -1;
  }
  return -1;
}

void EndCommandCgroup(int64_t number) {
  if (number < 0 || parent < 0) return;
  const std::string name = Name(number);
  Descriptor directory(openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.fd() < 0) return;
  Descriptor events(openat(directory.fd(), "cgroup.events", O_RDONLY | O_CLOEXEC));
  // cgroup.kill (Linux 5.14) kills all at once, new forks included; before it, every listed
  // process is killed, again until none is left, so one forking meanwhile is caught next round.
  Descriptor killAll(openat(directory.fd(), "cgroup.kill", O_WRONLY | O_CLOEXEC));
  if (killAll.fd() < 0 || write(killAll.fd(), "1", 1) != 1) killAll.Close();
  const auto end = std::chrono::steady_clock::now() + kGoneWait;
  while (events.fd() >= 0 && Populated(events.fd()) && std::chrono::steady_clock::now() < end) {
    if (killAll.fd() < 0) {
      for (pid_t pid : Listed(directory.fd(), "cgroup.procs")) kill(pid, SIGKILL);
    }
    // The kernel flags cgroup.events as changed when the last process leaves.
    pollfd changed{events.fd(), POLLPRI, 0};
    poll(&changed, 1, 20);
  }
  unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

}  // namespace plat::host
