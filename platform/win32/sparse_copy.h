#pragma once
#include <windows.h>

#include <cstdint>

namespace plat::win {

// What CopyKeepingHoles returns when the source ended before `size`: it shrank under the copy.
inline constexpr DWORD kSourceShrank = ERROR_HANDLE_EOF;

// Copies the first `size` bytes of `in` to `out`, which is empty or is cut to `size` at the
// end, a piece at a time at explicit offsets (neither file pointer matters). A sparse source on
// a volume that keeps sparse files gives a sparse copy of its allocated ranges only; elsewhere
// the copy is plain and its holes are written as zeros. 0, kSourceShrank or the Win32 error.
DWORD CopyKeepingHoles(HANDLE out, HANDLE in, uint64_t size);

}  // namespace plat::win
