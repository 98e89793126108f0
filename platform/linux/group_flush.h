#pragma once
#include <sys/types.h>

#include <vector>

namespace plat::host {

// Flushes the data and status of every file of `fds` to disk; `errors` gets, for each, 0 or the
// errno its flush reported. `devices`, when given, holds each file's device, known already.
void FlushTogether(const std::vector<int>& fds, std::vector<int>* errors,
                   const std::vector<dev_t>* devices = nullptr);

}  // namespace plat::host
