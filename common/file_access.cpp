#include "common/file_access.h"

#include "platform/code_page.h"
#include "platform/file_system.h"

namespace {

// Paths of the ordinary (not long) form stay below this many bytes.
constexpr size_t kMaxPath = 260;

}  // namespace

bool PathExists(std::string_view gbkPath) {
  if (gbkPath.size() < 4 || gbkPath.size() >= kMaxPath) return false;
  try {
    return plat::FindEntries(plat::GbkToWide(gbkPath),
                             [](const plat::DirectoryEntry&) { return false; });
  } catch (...) {
    return false;
  }
}

bool DirectoryExists(std::string_view gbkPath) {
  if (gbkPath.size() < 4 || gbkPath.size() >= kMaxPath) return false;
  bool found = false;
  try {
    plat::FindEntries(plat::GbkToWide(gbkPath), [&](const plat::DirectoryEntry& entry) {
      found = entry.isDirectory;
      return !found;
    });
  } catch (...) {
    return false;
  }
  return found;
}

bool QueryFileSize(std::string_view path, uint64_t* size) {
  bool found = false;
  plat::FindEntries(plat::GbkToWide(path), [&](const plat::DirectoryEntry& entry) {
    *size = entry.size;
    found = true;
    return false;
  });
  return found;
}

int ReadSmallFile(std::string_view path, std::span<char> buffer, uint64_t* fileSize,
                  uint32_t* bytesRead) {
  if (buffer.data() == nullptr || buffer.size() < kSmallFileBufferSize) return 0;
  plat::File file;
  // No retry on a sharing violation: a read that overlaps the other program's write of the
  // settings file fails, and the caller treats it as a mismatch for this time.
  if (plat::OpenFile(plat::GbkToWide(path), plat::Access::kRead, plat::Share::kRead,
                     plat::Disposition::kOpenExisting, &file) != plat::FileError::kNone) {
    return 0;
  }
  uint64_t size = 0;
  if (!file.Size(&size) || size < 1 || size >= kSmallFileBufferSize) return 0;
  size_t got = 0;
  if (!file.Read(buffer.data(), kSmallFileBufferSize, &got)) return 0;
  if (got < 1 || got >= kSmallFileBufferSize) return 0;
  if (fileSize != nullptr) *fileSize = size;
  if (bytesRead != nullptr) *bytesRead = static_cast<uint32_t>(got);
  return 1;
}
