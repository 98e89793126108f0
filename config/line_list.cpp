/*
 * Cleans up lists of lines given as text. NormalizeLineList puts each entry through a chain of
 * filters, and an accepted line goes to the text, the vector and the count together, so the three
 * stay in step.
 */
#include "config/line_list.h"

#include <unordered_set>

#include "common/gbk_text.h"
#include "config/list_files.h"

namespace {

// An input of this size is refused whole, whereas a line reaching kMaxLineBytes is merely skipped.
constexpr size_t kMaxInputBytes = 104857600;
constexpr size_t kMaxLineBytes = 1048576;

void CollapseBlankLinesOnce(std::string* text) {
  std::string out;
  out.reserve(text->size());
  size_t pos = 0;
  for (;;) {
    size_t found = text->find("\r\n\r\n", pos);
    if (found == std::string::npos) break;
    out.append(*text, pos, found - pos);
    out.append("\r\n");
    pos = found + 4;
  }
  out.append(*text, pos, std::string::npos);
  *text = std::move(out);
}

}  // namespace

bool NormalizeLineList(std::string_view input, size_t minimum, size_t maximum, bool lower,
                       bool completeDrive, std::string* text, std::vector<std::string>* lines,
                       size_t* count) {
  // Cleared before the checks, so `input` must not be a view into `*text`.
  text->clear();
  lines->clear();
  *count = 0;
  if (input.empty() || input.size() >= kMaxInputBytes || maximum <= minimum) return false;

  // A set of folded forms instead of comparing each line with every accepted one: a content
  // list of many thousand lines stays instant.
  std::unordered_set<std::string> accepted;
  ForEachListEntry(input, [&](std::string_view entry) {
    std::string line = lower ? LowerAscii(entry) : std::string(entry);
    if (line.empty() || line.size() >= kMaxLineBytes) return true;
    // Completed before the length test: "d:" is measured as 3 bytes.
    if (completeDrive && line.size() == 2 && line[1] == ':') line.push_back('\\');
    if (line.size() < minimum || line.size() > maximum) return true;
    if (!accepted.insert(FoldAsciiBytes(line)).second) return true;
    text->append(line);
    text->append("\r\n");
    // The line is moved away here, so it must be appended to the text first.
    lines->push_back(std::move(line));
    ++*count;
    return true;
  });
  return true;
}

// Four CR LF in a row become two, then one; five become three, then two.
void CollapseBlankLinesTwice(std::string* text) {
  CollapseBlankLinesOnce(text);
  CollapseBlankLinesOnce(text);
}
