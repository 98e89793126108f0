#pragma once
#include <cstdint>
#include <string_view>

namespace plat {

// CreateFileW without sharing, kept open for the life of the process: the mark of the one
// program that holds a place (the Monitor that watches an install). The system lets go of it
// when the process ends however it ends, so a lock file left by a dead process never blocks.
class InstanceLock {
 public:
  // kNotPlainFile: something other than a regular file of one link has the lock file's name.
  enum class Result { kTaken, kHeldElsewhere, kFailed, kNotPlainFile };

  InstanceLock() = default;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  ~InstanceLock();

  // Takes the lock on the file at `path` (drive form), made when missing, and writes our process
  // id into it. kHeldElsewhere: another process holds it; `*holder` is its id, 0 when unknown
  // (another program's lock on a file without a live process's id in it).
  Result Take(std::u16string_view path, uint32_t* holder);

 private:
  // A descriptor, or a Windows HANDLE.
  intptr_t handle_ = -1;
};

}  // namespace plat
