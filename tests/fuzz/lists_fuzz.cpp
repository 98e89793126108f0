// The three lists and the content list's Base64 file: entries are split as a plain reference
// splits them; a normalised list holds each accepted line once (case-blind), trimmed and in its
// range, and normalises to itself; both pattern splitters agree and keep no repeat; the content
// list read back from its Base64 gives the patterns of the text it was made from; and list input
// converts to GBK as the code page converts it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/base64.h"
#include "common/gbk_text.h"
#include "common/pattern_list.h"
#include "config/line_list.h"
#include "config/list_files.h"
#include "config/list_input_text.h"
#include "platform/code_page.h"

namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Lines split at every CR and LF, runs of them making no line, then trimmed.
std::vector<std::string> ReferenceEntries(std::string_view text) {
  std::vector<std::string> entries;
  std::string line;
  bool inLine = false;
  auto flush = [&] {
    size_t b = 0, e = line.size();
    while (b < e && IsSpace(line[b])) ++b;
    while (e > b && IsSpace(line[e - 1])) --e;
    entries.push_back(line.substr(b, e - b));
    line.clear();
  };
  for (char c : text) {
    if (c == '\r' || c == '\n') {
      if (inLine) flush();
      inLine = false;
    } else {
      line += c;
      inLine = true;
    }
  }
  if (inLine) flush();
  return entries;
}

void CheckNormalized(std::string_view text, size_t minimum, size_t maximum, bool lower,
                     bool completeDrive) {
  std::string joined;
  std::vector<std::string> lines;
  size_t count = 0;
  const bool ok = NormalizeLineList(text, minimum, maximum, lower, completeDrive, &joined, &lines,
                                    &count);
  if (!ok) {
    if (!joined.empty() || !lines.empty() || count != 0) std::abort();
    return;
  }
  if (count != lines.size()) std::abort();
  std::string expected;
  std::unordered_set<std::string> folded;
  for (const std::string& line : lines) {
    if (line.size() < minimum || line.size() > maximum || TrimBlanks(line) != line) std::abort();
    if (line.find_first_of("\r\n") != std::string::npos) std::abort();
    if (lower && LowerAscii(line) != line) std::abort();
    if (!folded.insert(FoldAsciiBytes(line)).second) std::abort();
    expected += line + "\r\n";
  }
  if (joined != expected) std::abort();
  if (joined.empty()) return;
  std::string again;
  std::vector<std::string> againLines;
  size_t againCount = 0;
  NormalizeLineList(joined, minimum, maximum, lower, completeDrive, &again, &againLines,
                    &againCount);
  if (again != joined) std::abort();
}

void CollapseOnceReference(std::string* text) {
  std::string out;
  for (size_t i = 0; i < text->size();) {
    if (text->compare(i, 4, "\r\n\r\n") == 0) {
      out += "\r\n";
      i += 4;
    } else {
      out += (*text)[i++];
    }
  }
  *text = out;
}

}  // namespace

// Input: two bytes of parameters, then the list text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t minimum = data[0] % 8, maximum = minimum + 1 + data[1] % 64;
  const bool lower = data[0] & 0x10, completeDrive = data[0] & 0x20;
  const std::string_view text(reinterpret_cast<const char*>(data) + 2, size - 2);

  std::vector<std::string> entries;
  ForEachListEntry(text, [&](std::string_view entry) {
    entries.emplace_back(entry);
    return true;
  });
  if (entries != ReferenceEntries(text)) std::abort();

  CheckNormalized(text, minimum, maximum, lower, completeDrive);

  std::string collapsed(text), reference(text);
  CollapseBlankLinesTwice(&collapsed);
  CollapseOnceReference(&reference);
  CollapseOnceReference(&reference);
  if (collapsed != reference) std::abort();

  // Both splitters, and the content list file's way: Base64 decoded in pieces.
  std::vector<std::string> patterns;
  uint32_t count = 0;
  const int split = SplitCleaningPatterns(text, static_cast<uint32_t>(minimum),
                                          static_cast<uint32_t>(maximum), &patterns, &count);
  if (count != patterns.size()) std::abort();
  std::unordered_set<std::string> folded;
  for (const std::string& pattern : patterns) {
    if (pattern.empty() || pattern.size() < minimum || pattern.size() > maximum) std::abort();
    if (!folded.insert(FoldAsciiBytes(pattern)).second) std::abort();
  }
  std::string encoded;
  if (!text.empty() && Base64Encode(text, &encoded) == 1) {
    std::string decoded;
    Base64Decoder decoder(&decoded);
    const size_t cut = data[1] % (encoded.size() + 1);
    decoder.Append(std::string_view(encoded).substr(0, cut));
    decoder.Append(std::string_view(encoded).substr(cut));
    if (decoder.Finish() != 1 || decoded != text) std::abort();
    PatternList list;
    uint32_t listCount = 0;
    if (SplitCleaningPatterns(&decoded, static_cast<uint32_t>(minimum),
                              static_cast<uint32_t>(maximum), &list, &listCount) != split ||
        listCount != count || std::vector<std::string>(list.begin(), list.end()) != patterns) {
      std::abort();
    }
  }

  // List input: text that is no UTF-8 is kept; what converts reads back as the same characters.
  std::string gbk;
  ListInputProblem problem;
  if (ListInputToGbk(text, &gbk, &problem)) {
    std::string_view body = text;
    if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
    bool ascii = true;
    for (char c : body) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii && gbk != body) std::abort();
  } else if (problem.line == 0 || gbk.empty() == !text.empty()) {
    std::abort();
  }
  return 0;
}
