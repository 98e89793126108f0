#pragma once
#include <cstdint>

namespace plat::host {

// What CopyKeepingHoles returns when the source ended before `size`: it shrank under the copy.
inline constexpr int kSourceShrank = -1;

// Copies the first `size` bytes of `in` to `out`, which is empty or is cut to `size` at the
// end, in the kernel. Holes stay holes: the copy of a sparse file takes no more of the disk
// than the file takes of its own. 0, kSourceShrank or the errno of the failure.
int CopyKeepingHoles(int out, int in, uint64_t size);

}  // namespace plat::host
