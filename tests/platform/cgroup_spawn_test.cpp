// A program started right inside a cgroup: it runs there from its first instruction, as
// SpawnProgram would have started it, and a program that cannot run says why.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/linux/program_spawn.h"

namespace {

std::string Read(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// An empty cgroup (v2) of the test's own, removed afterwards; none without root.
struct ScratchCgroup {
  ScratchCgroup() {
    if (geteuid() != 0) return;
    for (std::string mount : {"/sys/fs/cgroup/unified", "/sys/fs/cgroup"}) {
      struct statfs about {};
      if (statfs(mount.c_str(), &about) != 0 || about.f_type != CGROUP2_SUPER_MAGIC) continue;
      name = "/qod-spawn-test-" + std::to_string(getpid());
      if (mkdir((mount + name).c_str(), 0755) == 0) path = mount + name;
      break;
    }
    if (!path.empty()) fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  ~ScratchCgroup() {
    if (fd >= 0) close(fd);
    if (!path.empty()) rmdir(path.c_str());
  }
  std::string path, name;
  int fd = -1;
};

TEST(CgroupSpawn, TheProgramRunsInsideWithNothingOfOursAndInItsOwnGroup) {
  ScratchCgroup cgroup;
  if (cgroup.fd < 0) GTEST_SKIP() << "needs root and a writable cgroup v2";
  const std::string out = testing::TempDir() + "cgroup-spawn-" + std::to_string(getpid());
  // Ours to hold on to: an ignored signal, a blocked one and a descriptor open across exec.
  const auto pipeHandler = std::signal(SIGPIPE, SIG_IGN);
  sigset_t blocked, old;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &blocked, &old);
  const int inherited = open("/dev/null", O_RDONLY);
  pid_t pid = -1;
  bool refused = true;
  const int error = plat::host::SpawnProgramInCgroup(
      // The shell's own lines are read with builtins before it forks anything: a shell blocks
      // every signal for a moment around each fork, and a command beside it could see that.
      {"sh", "-c",
       "exec > \"$0\"; while read -r line; do case $line in 0::*) echo \"$line\";; esac; done"
       " < /proc/$$/cgroup; while read -r line; do case $line in SigBlk:*|SigIgn:*)"
       " echo \"$line\";; esac; done < /proc/$$/status; ls /proc/$$/fd | tr '\\n' ' '; cat",
       out},
      cgroup.fd, true, &pid, &refused);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  std::signal(SIGPIPE, pipeHandler);
  close(inherited);
  ASSERT_EQ(error, 0) << std::strerror(error);
  EXPECT_FALSE(refused);
  EXPECT_EQ(getpgid(pid), pid);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Read(out), "0::" + cgroup.name +
                           "\nSigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n0 1 2 ");
  unlink(out.c_str());
}

TEST(CgroupSpawn, AProgramThatCannotRunGivesTheReasonAndLeavesNothing) {
  ScratchCgroup cgroup;
  if (cgroup.fd < 0) GTEST_SKIP() << "needs root and a writable cgroup v2";
  const std::string plain = testing::TempDir() + "not-executable-" + std::to_string(getpid());
  std::ofstream(plain) << "#!/bin/sh\n";
  chmod(plain.c_str(), 0644);
  const struct {
    std::string program;
    int error;
  } cases[] = {{"/nonexistent/program", ENOENT}, {"qod-no-such-program", ENOENT},
               {plain, EACCES}, {"/", EACCES}};
  for (const auto& c : cases) {
    pid_t pid = -1;
    bool refused = true;
    EXPECT_EQ(plat::host::SpawnProgramInCgroup({c.program}, cgroup.fd, true, &pid, &refused),
              c.error)
        << c.program;
    EXPECT_FALSE(refused) << c.program;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "a child left for " << c.program;
  }
  unlink(plain.c_str());
}

}  // namespace
