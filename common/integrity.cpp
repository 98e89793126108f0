#include "common/integrity.h"

#include <utility>
#include <vector>

#include "common/gbk_text.h"
#include "common/md5.h"
#include "platform/code_page.h"
#include "platform/file_system.h"

namespace {

constexpr size_t kTextLimit = 104857600;
constexpr size_t kPathLimit = 260;
constexpr size_t kDigestLength = 32;
// Larger than any file ReadSmallFile accepts.
constexpr size_t kSettingsBufferSize = 266260;
constexpr size_t kMaxLineLength = 8192;
constexpr std::string_view kStoredValueKey = "RepFileChkVal";

// The white space of the C library's isspace in the "C" locale. GBK trail bytes are never
// below 0x40, so trimming bytes cannot cut a character.
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view TrimEnd(std::string_view s) {
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view TrimStart(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  return s;
}

std::string_view Trim(std::string_view s) { return TrimStart(TrimEnd(s)); }

enum class LineVerdict { kNotTheKey, kFound, kUnusable };

LineVerdict ExamineLine(std::string_view line, std::string* value) {
  line = Trim(line);
  if (line.size() < 3 || line.size() > kMaxLineLength) return LineVerdict::kNotTheKey;
  switch (line.front()) {
    case '[':
    case ';':
    case '#':
    case '!':
    case '=':
      return LineVerdict::kNotTheKey;
    default:
      break;
  }
  // "=" is below every GBK trail byte, so the first byte "=" is the first character "=".
  const size_t equals = line.find('=');
  if (equals == std::string_view::npos || equals < 2 || equals > kMaxLineLength - 1) {
    return LineVerdict::kNotTheKey;
  }
  if (!EqualsIgnoreAsciiCase(Trim(line.substr(0, equals)), kStoredValueKey)) {
    return LineVerdict::kNotTheKey;
  }
  const std::string_view found = Trim(line.substr(equals + 1));
  if (found.empty() || found.size() >= kPathLimit) return LineVerdict::kUnusable;
  value->assign(found);
  return LineVerdict::kFound;
}

}  // namespace

int ComputeIntegrityValue(std::string_view text, std::string_view name, std::string* value) {
  if (value == nullptr) return 0;
  if (text.empty() || text.size() >= kTextLimit) return 0;
  if (name.empty() || name.size() >= kPathLimit) return 0;
  std::string inner = Md5Hex(text);
  if (inner.size() != kDigestLength) return 0;
  inner.append(kIntegrityText);
  inner.append(name);
  std::string outer = Md5Hex(inner);
  if (outer.size() != kDigestLength) return 0;
  *value = std::move(outer);
  return 1;
}

int ReadStoredIntegrityValue(std::string_view settingsPath, std::string* value) {
  if (settingsPath.empty() || value == nullptr) return 0;
  std::vector<char> buffer(kSettingsBufferSize);
  uint64_t fileSize = 0;
  uint32_t bytesRead = 0;
  if (!ReadSmallFile(settingsPath, buffer, &fileSize, &bytesRead)) return 0;
  if (fileSize != bytesRead) return 0;

  const std::string_view text(buffer.data(), bytesRead);
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t start = text.find_first_not_of("\r\n", pos);
    if (start == std::string_view::npos) break;
    size_t stop = text.find_first_of("\r\n", start);
    if (stop == std::string_view::npos) stop = text.size();
    pos = stop;
    switch (ExamineLine(text.substr(start, stop - start), value)) {
      case LineVerdict::kFound:
        return 1;
      case LineVerdict::kUnusable:
        value->clear();
        return 0;
      case LineVerdict::kNotTheKey:
        break;
    }
  }
  return 0;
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

bool IntegrityValuesMatch(std::string_view stored, std::string_view computed) {
  return computed.size() == kDigestLength && EqualsIgnoreAsciiCase(stored, computed);
}
