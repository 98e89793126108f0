#pragma once

namespace plat::host {

// Closes `fd` soon, on a thread of its own. The last close of a file replaced by a rename frees
// its blocks, which on a file system mounted with discard waits for the disk; the cleaning need
// not wait with it.
void CloseLater(int fd);

}  // namespace plat::host
