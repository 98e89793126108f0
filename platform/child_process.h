#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A program the Monitor starts and keeps an eye on until it ends: the command an administrator
// names to hear of each cleaning.
namespace plat {

class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  // A child still running is ended, so none outlives its keeper unseen.
  ~ChildProcess();

  // Starts the program of a GBK command line, split as CreateProcessFromCommandLine splits it,
  // with `arguments` (GBK) after the command's own items and, last, the host path of the
  // drive-form `driveFile`. No shell; nothing of ours is inherited; no signal blocked; its own
  // process group (on Windows its job; on Linux also a cgroup of its own, when the Monitor's
  // cgroup was delegated to it), so ending it ends what it started. False, with the reason in
  // `error` (GBK), when it could not be started.
  bool Start(std::string_view gbkCommandLine, const std::vector<std::string>& arguments,
             std::u16string_view driveFile, std::string* error);
  bool IsRunning() const { return process_ > 0; }
  // Never waits for it. True once it has ended; `status` is its exit code, or 128 + the signal
  // that ended it. What it started and left running is ended then (and, in its cgroup, given a
  // moment to go), so nothing outlives it.
  bool HasEnded(int* status);
  // Ends it and everything it started, and waits for it.
  void End();

 private:
  // The process id, or on Windows what holds the process and the job it was started in.
  intptr_t process_ = -1;
  // On Linux the number of the cgroup of its own it was started in, -1 when it has none.
  int64_t group_ = -1;
};

}  // namespace plat
