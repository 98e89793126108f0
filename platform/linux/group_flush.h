#pragma once
#include <vector>

namespace plat::host {

// Flushes the data and status of every file of `fds` to disk; `errors` gets, for each, 0 or the
// errno its flush reported.
void FlushTogether(const std::vector<int>& fds, std::vector<int>* errors);

}  // namespace plat::host
