#include "platform/linux/rewrite_leftover.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>

namespace plat::host {
namespace {

constexpr std::string_view kPrefix = "~qodFileRep-";

// The process id a leftover name carries, or 0 when the name is not exactly one we make.
pid_t LeftoverProcess(std::string_view name) {
  if (!name.starts_with(kPrefix)) return 0;
  const std::string_view rest = name.substr(kPrefix.size());
  long pid = 0;
  uint64_t inode = 0;
  const char* end = rest.data() + rest.size();
  auto [afterPid, pidError] = std::from_chars(rest.data(), end, pid);
  if (pidError != std::errc() || afterPid == end || *afterPid != '-') return 0;
  auto [afterInode, inodeError] = std::from_chars(afterPid + 1, end, inode);
  if (inodeError != std::errc() || afterInode != end || pid <= 0 || pid > INT_MAX) return 0;
  // Spelled exactly as we spell it: no sign, no leading zero.
  const auto id = static_cast<pid_t>(pid);
  return RewriteTemporaryName(id, inode) == name ? id : 0;
}

// Only a missing /proc/<pid> counts as an ended process, and only where /proc is there at all.
bool ProcessHasEnded(pid_t pid) {
  struct stat st;
  if (stat("/proc/self", &st) != 0) return false;
  const std::string path = "/proc/" + std::to_string(pid);
  return stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

}  // namespace

std::string RewriteTemporaryName(pid_t pid, uint64_t inode) {
  return std::string(kPrefix) + std::to_string(pid) + "-" + std::to_string(inode);
}

bool RemoveRewriteLeftover(int directory, std::string_view name) {
  const pid_t pid = LeftoverProcess(name);
  if (pid == 0 || !ProcessHasEnded(pid)) return false;
  const std::string entry(name);
  struct stat st;
  return fstatat(directory, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
         unlinkat(directory, entry.c_str(), 0) == 0;
}

}  // namespace plat::host
