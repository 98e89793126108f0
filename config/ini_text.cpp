/*
 * Finds and changes values in INI text held in memory. FindIniValue and SetIniValue cut the text
 * into lines as byte ranges and use the same helpers for headers and entries, so they agree on
 * which line holds a key. SetIniValue splices its entry between untouched stretches of the
 * original, which keeps comments and spacing elsewhere. ParseProfileInt works on a value alone and
 * needs neither.
 */
#include "config/ini_text.h"

#include <cstdint>
#include <vector>

#include "common/gbk_text.h"

namespace {

// Offsets rather than copies, so that an edit can cut the original text exactly. In "a=1\r\nb" the
// first line has begin 0, end 3 and next 5.
struct Line {
  size_t begin;    // first byte of the line
  size_t end;      // one past its last byte, line end excluded
  size_t next;     // first byte of the following line
};

// A final line feed does not produce an extra empty line, and an empty text gives no lines.
std::vector<Line> SplitLines(std::string_view text) {
  std::vector<Line> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t lf = text.find('\n', pos);
    size_t next = lf == std::string_view::npos ? text.size() : lf + 1;
    size_t end = lf == std::string_view::npos ? text.size() : lf;
    if (end > pos && text[end - 1] == '\r') --end;
    lines.push_back({pos, end, next});
    pos = next;
  }
  return lines;
}

// The section name of a "[name]" line, or nullopt for any other line.
std::optional<std::string_view> SectionName(std::string_view line) {
  line = TrimBlanks(line);
  if (line.empty() || line.front() != '[') return std::nullopt;
  size_t close = line.find(']');
  // A header without its closing bracket still counts, and its name runs to the end of the line.
  if (close == std::string_view::npos) close = line.size();
  return TrimBlanks(line.substr(1, close - 1));
}

// Key and raw value of a "key=value" line.
bool SplitEntry(std::string_view line, std::string_view* key, std::string_view* value) {
  std::string_view trimmed = TrimBlanks(line);
  if (trimmed.empty() || trimmed.front() == ';') return false;
  // The first "=" divides the line, so "a=b=c" is key "a" with value "b=c".
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  *key = TrimBlanks(line.substr(0, eq));
  *value = TrimBlanks(line.substr(eq + 1));
  return true;
}

}  // namespace

std::optional<std::string> FindIniValue(std::string_view text, std::string_view section,
                                        std::string_view key, bool keepQuotes) {
  bool inSection = false;
  bool seenSection = false;
  for (const Line& line : SplitLines(text)) {
    std::string_view content = text.substr(line.begin, line.end - line.begin);
    if (auto name = SectionName(content)) {
      if (inSection) break;  // only the first section of that name counts
      inSection = !seenSection && EqualsIgnoreAsciiCase(*name, section);
      seenSection = seenSection || inSection;
      continue;
    }
    std::string_view k, v;
    if (inSection && SplitEntry(content, &k, &v) && EqualsIgnoreAsciiCase(k, key)) {
      // The size test keeps a lone quote from being taken as its own pair. Blanks inside the
      // quotes survive, since trimming was done before they are removed.
      if (!keepQuotes && v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
        v = v.substr(1, v.size() - 2);
      }
      return std::string(v);
    }
  }
  return std::nullopt;
}

// Replaces the first matching entry of the first such section; failing that, adds the entry to
// that section; failing that, appends a new section to the text.
std::string SetIniValue(std::string_view text, std::string_view section, std::string_view key,
                        std::string_view value) {
  std::string entry = std::string(key) + "=" + std::string(value);
  std::vector<Line> lines = SplitLines(text);
  bool inSection = false;
  size_t insertAt = std::string_view::npos;  // after the section's last non-blank line
  for (const Line& line : lines) {
    std::string_view content = text.substr(line.begin, line.end - line.begin);
    if (auto name = SectionName(content)) {
      if (inSection) break;
      if (EqualsIgnoreAsciiCase(*name, section)) {
        inSection = true;
        // Set at the header already, so a section without entries gets its first one directly
        // below it.
        insertAt = line.next;
      }
      continue;
    }
    if (!inSection) continue;
    std::string_view k, v;
    if (SplitEntry(content, &k, &v) && EqualsIgnoreAsciiCase(k, key)) {
      // Cutting at `end` and not at `next` leaves the line its own line end, or none if it had
      // none.
      return std::string(text.substr(0, line.begin)) + entry + std::string(text.substr(line.end));
    }
    // Blank lines before the next header thus stay below the new entry, while comment lines count
    // as content and stay above it.
    if (!TrimBlanks(content).empty()) insertAt = line.next;
  }

  std::string out(text);
  if (insertAt == std::string_view::npos) {
    // Without this the new header would be glued to an unfinished last line and not be seen as a
    // header.
    if (!out.empty() && out.back() != '\n') out += "\r\n";
    out.append("[").append(section).append("]\r\n").append(entry).append("\r\n");
    return out;
  }
  std::string before(text.substr(0, insertAt));
  if (!before.empty() && before.back() != '\n') before += "\r\n";
  return before + entry + "\r\n" + std::string(text.substr(insertAt));
}

// Calculates in uint32_t, where overflow wraps by definition: "4294967295" gives -1.
int32_t ParseProfileInt(std::string_view value) {
  size_t i = 0;
  while (i < value.size() && IsBlank(value[i])) ++i;
  bool negative = false;
  if (i < value.size() && (value[i] == '+' || value[i] == '-')) negative = value[i++] == '-';
  uint32_t base = 10;
  // The sign is already consumed, so "-0x10" gives -16; a bare "0x" gives 0.
  if (i + 1 < value.size() && value[i] == '0' && (value[i + 1] == 'x' || value[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  uint32_t result = 0;
  for (; i < value.size(); ++i) {
    char c = value[i];
    uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<uint32_t>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      break;  // "55zz" reads as 55
    }
    result = result * base + digit;
  }
  if (negative) result = 0u - result;
  return static_cast<int32_t>(result);
}
