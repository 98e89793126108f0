/*
 * Copies the leading bytes of one open file into another and skips the source's holes where it
 * can. CopyKeepingHoles asks SparseBoth and AllocatedRanges first, then marks the target sparse;
 * if one of these steps fails, it copies everything from 0 to `size` instead. Both ways move their
 * data through CopyRange and finish with CutAt, which sets the final length. A copy that fails
 * midway leaves what it has written for the caller to drop.
 */
#include "platform/win32/sparse_copy.h"

#include <winioctl.h>

#include <algorithm>
#include <string>
#include <vector>

namespace plat::win {
namespace {

constexpr DWORD kPieceBytes = 1u << 20;

// Splits a 64-bit offset into the two halves Win32 takes: 6 GiB, 0x180000000, gives Offset
// 0x80000000 and OffsetHigh 1.
OVERLAPPED At(uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

// Bytes [from, to) of `in` to the same place in `out`.
DWORD CopyRange(HANDLE out, HANDLE in, uint64_t from, uint64_t to) {
  static thread_local std::string piece(kPieceBytes, '\0');
  for (uint64_t done = from; done < to;) {
    // The minimum is taken in 64 bits before narrowing; with exactly 4 GiB left, a DWORD would ask
    // for 0 bytes.
    const DWORD asked = static_cast<DWORD>(std::min<uint64_t>(to - done, kPieceBytes));
    OVERLAPPED readAt = At(done);
    DWORD n = 0;
    if (!ReadFile(in, piece.data(), asked, &n, &readAt)) {
      const DWORD error = GetLastError();
      return error == ERROR_HANDLE_EOF ? kSourceShrank : error;
    }
    if (n == 0) return kSourceShrank;
    for (DWORD written = 0; written < n;) {
      OVERLAPPED writeAt = At(done + written);
      DWORD w = 0;
      if (!WriteFile(out, piece.data() + written, n - written, &w, &writeAt)) return GetLastError();
      // A write that succeeds with nothing written would keep this loop running for ever.
      if (w == 0) return ERROR_WRITE_FAULT;
      written += w;
    }
    // Advances by what was read, not by what was asked, so a short read resumes where it stopped.
    done += n;
  }
  return 0;
}

// Whether the source is sparse and the volume of the copy keeps sparse files.
bool SparseBoth(HANDLE out, HANDLE in) {
  BY_HANDLE_FILE_INFORMATION info;
  DWORD flags = 0;
  // A query that fails counts as no; the caller then makes a plain copy.
  return GetFileInformationByHandle(in, &info) &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_SPARSE_FILE) != 0 &&
         GetVolumeInformationByHandleW(out, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) &&
         (flags & FILE_SUPPORTS_SPARSE_FILES) != 0;
}

// The allocated ranges of `in` below `size`, or false when the system cannot tell.
bool AllocatedRanges(HANDLE in, uint64_t size, std::vector<FILE_ALLOCATED_RANGE_BUFFER>* ranges) {
  ranges->clear();
  FILE_ALLOCATED_RANGE_BUFFER asked{};
  asked.FileOffset.QuadPart = 0;
  asked.Length.QuadPart = static_cast<LONGLONG>(size);
  std::vector<FILE_ALLOCATED_RANGE_BUFFER> batch(64);
  for (;;) {
    DWORD bytes = 0;
    const BOOL done = DeviceIoControl(in, FSCTL_QUERY_ALLOCATED_RANGES, &asked, sizeof asked,
                                      batch.data(),
                                      static_cast<DWORD>(batch.size() * sizeof batch[0]), &bytes,
                                      nullptr);
    // ERROR_MORE_DATA is no failure here: the batch holds valid ranges, and the next round asks
    // for the rest.
    if (!done && GetLastError() != ERROR_MORE_DATA) return false;
    const size_t got = bytes / sizeof batch[0];
    ranges->insert(ranges->end(), batch.begin(), batch.begin() + static_cast<ptrdiff_t>(got));
    if (done) return true;
    // Without a range there is no end to resume from, and `got - 1` would wrap around.
    if (got == 0) return false;
    // The rest of the file after the last range returned.
    const FILE_ALLOCATED_RANGE_BUFFER& last = batch[got - 1];
    // With a size of 1000 and a last range of 200 bytes at 400, the next round asks for 400 bytes
    // at 600.
    const LONGLONG next = last.FileOffset.QuadPart + last.Length.QuadPart;
    asked.Length.QuadPart = static_cast<LONGLONG>(size) - next;
    asked.FileOffset.QuadPart = next;
    if (asked.Length.QuadPart <= 0) return true;
  }
}

DWORD CutAt(HANDLE out, uint64_t size) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  return SetFileInformationByHandle(out, FileEndOfFileInfo, &end, sizeof end) ? 0
                                                                               : GetLastError();
}

}  // namespace

DWORD CopyKeepingHoles(HANDLE out, HANDLE in, uint64_t size) {
  std::vector<FILE_ALLOCATED_RANGE_BUFFER> ranges;
  DWORD unused = 0;
  // The target is marked only once the ranges are known, yet before the first write, so the gaps
  // skipped below take no disk space.
  if (size != 0 && SparseBoth(out, in) && AllocatedRanges(in, size, &ranges) &&
      DeviceIoControl(out, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &unused, nullptr)) {
    for (const FILE_ALLOCATED_RANGE_BUFFER& range : ranges) {
      const uint64_t from = static_cast<uint64_t>(range.FileOffset.QuadPart);
      // A range running past `size` is clipped: 65536 bytes at 65536 with a size of 100000 copies
      // [65536, 100000).
      const uint64_t to = std::min(size, from + static_cast<uint64_t>(range.Length.QuadPart));
      if (from >= to) continue;
      if (const DWORD error = CopyRange(out, in, from, to)) return error;
    }
    // A source cut short under the copy shows in its size, since the holes were not read.
    LARGE_INTEGER now{};
    if (!GetFileSizeEx(in, &now)) return GetLastError();
    if (static_cast<uint64_t>(now.QuadPart) < size) return kSourceShrank;
    // When the source ends in a hole, the last write stopped short of `size`; this moves the end
    // of the file out to it.
    return CutAt(out, size);
  }
  if (const DWORD error = CopyRange(out, in, 0, size)) return error;
  return CutAt(out, size);
}

}  // namespace plat::win
