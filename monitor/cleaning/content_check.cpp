/*
 * Decides by size and content whether a file may be cleaned, then searches it for the patterns.
 * Both look-ahead functions take the same steps in the same order: read, size rules, text test,
 * pattern search; the first to refuse gives the result. They differ in how the file is reached and
 * who owns the buffer. A byte count other than zero is reported only once the size rules have
 * passed.
 */
#include "monitor/cleaning/content_check.h"

#include <algorithm>
#include <cstring>

#include "common/long_path.h"
#include "monitor/cleaning/file_scan.h"
#include "platform/file_rewrite.h"
#include "platform/folder_files.h"

namespace {

constexpr uint64_t kFourGiB = 4294967296ull;

}  // namespace

bool WithinSizeRules(uint64_t size, uint64_t maxFileSize) {
  return size != 0 && size < kFourGiB && size < maxFileSize;
}

bool IsDatabase(std::string_view content) {
  static const char kSignature[] = "\x00\x01\x00\x00Standard Jet DB\x00\x01\x00\x00";
  // Both comparisons below read 23 bytes, so this limit must not drop under 22.
  if (content.size() <= kDatabaseCheckSize) return false;
  char other[23];
  std::memcpy(other, kSignature, 23);
  // The two headers differ only at index 20, after 4 bytes, the 15 of the name and a zero.
  other[20] = '\x00';
  return std::memcmp(content.data(), kSignature, 23) == 0 || std::memcmp(content.data(), other, 23) == 0;
}

bool IsCleanableText(std::string_view content) {
  return !IsDatabase(content) && std::memchr(content.data(), '\0', content.size()) == nullptr;
}

LookAhead LookForPatterns(const CleaningPatterns& patterns, uint64_t maxFileSize,
                          std::u16string_view longPath, uint64_t* bytesRead) {
  *bytesRead = 0;
  if (!IsLongDrivePath(longPath) || longPath.size() > kMaxLongPath) return LookAhead::kNotExamined;
  // One open instead of a query and an open: a file of the maximum size or more is refused by
  // the read, an empty one by the rules after it, a link by both.
  std::string content;
  plat::FileIdentity identity;
  if (!plat::ReadRegularFile(longPath, std::min(maxFileSize, kFourGiB), &content, &identity) ||
      !WithinSizeRules(identity.size, maxFileSize)) {
    return LookAhead::kNotExamined;
  }
  *bytesRead = content.size();
  if (!IsCleanableText(content)) return LookAhead::kSkipped;
  return patterns.ContainsAny(content) ? LookAhead::kFound : LookAhead::kClean;
}

LookAhead LookForPatternsIn(const CleaningPatterns& patterns, uint64_t maxFileSize,
                            const plat::Folder& folder, std::u16string_view name,
                            std::string* buffer, uint64_t* bytesRead) {
  *bytesRead = 0;
  size_t length = 0;
  plat::FileIdentity identity;
  if (!plat::ReadRegularFileIn(folder, name, std::min(maxFileSize, kFourGiB), buffer, &length,
                               &identity) ||
      !WithinSizeRules(identity.size, maxFileSize)) {
    return LookAhead::kNotExamined;
  }
  *bytesRead = length;
  // The buffer may be longer than this file, so only its first `length` bytes are looked at.
  const std::string_view content(buffer->data(), length);
  if (!IsCleanableText(content)) return LookAhead::kSkipped;
  return patterns.ContainsAny(content) ? LookAhead::kFound : LookAhead::kClean;
}
