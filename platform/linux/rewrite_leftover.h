#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace plat::host {

// The name a rewritten file's new content carries between the two calls that give it a name
// and put it in place: "~qodFileRep-<pid>-<inode of the original>". It has no dot, so no script
// extension ever matches it.
std::string RewriteTemporaryName(pid_t pid, uint64_t inode);

// A Monitor killed between those two calls leaves such a file behind, a whole copy of a page,
// for good. Removes the entry `name` of the directory open as `directory` when it is exactly
// such a name, a regular file, and its process has ended (no /proc/<pid>); anything else stays.
// True when it was removed.
bool RemoveRewriteLeftover(int directory, std::string_view name);

}  // namespace plat::host
