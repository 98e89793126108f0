#pragma once
#include <sys/types.h>

namespace plat::host {

// True when a process other than this one has the file (`device`, `inode`) open for writing, as
// far as /proc shows this process: every process to root, a user's own processes to anyone
// else. Stands in for a write lease where the system grants none (the lease needs the file's
// owner or CAP_LEASE).
bool AnotherProcessHasOpenForWriting(dev_t device, ino_t inode);

}  // namespace plat::host
