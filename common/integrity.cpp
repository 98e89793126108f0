#include "common/integrity.h"

#include <utility>
#include <vector>

#include "common/file_access.h"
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

enum class LineVerdict { kNotTheKey, kFound, kUnusable };

LineVerdict ExamineLine(std::string_view line, std::string* value) {
  line = TrimBlanks(line);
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
  if (!EqualsIgnoreAsciiCase(TrimBlanks(line.substr(0, equals)), kIntegrityValueKey)) {
    return LineVerdict::kNotTheKey;
  }
  const std::string_view found = TrimBlanks(line.substr(equals + 1));
  if (found.empty() || found.size() >= kPathLimit) return LineVerdict::kUnusable;
  value->assign(found);
  return LineVerdict::kFound;
}

}  // namespace

// `value` is written only on success, so a failed call leaves its former content.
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
  // Differing counts mean the buffer may not hold the whole file, so nothing is taken from it.
  if (fileSize != bytesRead) return 0;

  const std::string_view text(buffer.data(), bytesRead);
  size_t pos = 0;
  while (pos < text.size()) {
    // Skips whole runs of line ends, so CR LF counts as one break and empty lines vanish.
    const size_t start = text.find_first_not_of("\r\n", pos);
    if (start == std::string_view::npos) break;
    size_t stop = text.find_first_of("\r\n", start);
    if (stop == std::string_view::npos) stop = text.size();
    pos = stop;
    switch (ExamineLine(text.substr(start, stop - start), value)) {
      case LineVerdict::kFound:
        return 1;
      case LineVerdict::kUnusable:
        // A later line with the same key is not tried.
        value->clear();
        return 0;
      case LineVerdict::kNotTheKey:
        break;
    }
  }
  // Without the key, `value` stays as the caller passed it.
  return 0;
}

bool IntegrityValuesMatch(std::string_view stored, std::string_view computed) {
  // The length test keeps two empty strings from counting as a match.
  return computed.size() == kDigestLength && EqualsIgnoreAsciiCase(stored, computed);
}
