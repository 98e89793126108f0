/*
 * Splits a document into lines, finds the block between a begin marker and the matching end
 * marker, and compares it with what that kind's renderer produces. The kinds table drives it: the
 * begin marker found picks both the end marker to look for and the render function. The rewritten
 * text is built before the comparison, so a differing result already carries what an update has to
 * write. Lines are views into the caller's text, and the results are copies.
 */
#include "tests/tools/settings_block.h"

#include <algorithm>
#include <utility>

#include "tests/tools/settings_rendering.h"

namespace {

// The begin markers must differ from one another: a line that matched two entries would be
// reported as a second table.
constexpr SettingsDocumentKind kKinds[] = {
    {"Markdown",
     "<!-- settings table begin: generated from config/settings_keys.cpp; "
     "build/bin/qod_settings_doc --update docs/admin.md rewrites it -->",
     "<!-- settings table end -->", RenderMarkdownSettings},
    {"roff", ".\\\" settings table begin: generated from config/settings_keys.cpp",
     ".\\\" settings table end", RenderRoffSettings},
    {"ini", "; settings begin: generated from config/settings_keys.cpp", "; settings end",
     RenderIniSettings},
};

struct Line {
  std::string_view text;  // without its end
  std::string_view end;   // "\n", "\r\n" or "" for a last line without one
};

std::vector<Line> SplitLines(std::string_view text) {
  std::vector<Line> lines;
  while (!text.empty()) {
    const size_t newline = text.find('\n');
    std::string_view whole =
        text.substr(0, newline == std::string_view::npos ? text.size() : newline + 1);
    text.remove_prefix(whole.size());
    Line line{whole, ""};
    // Tested before the plain newline, which would also match and leave "\r" in the text, so that
    // no marker in a CRLF file would be recognised.
    if (whole.ends_with("\r\n")) {
      line = {whole.substr(0, whole.size() - 2), whole.substr(whole.size() - 2)};
    } else if (whole.ends_with('\n')) {
      line = {whole.substr(0, whole.size() - 1), whole.substr(whole.size() - 1)};
    }
    lines.push_back(line);
  }
  return lines;
}

std::string At(std::string_view path, size_t lineIndex) {
  return std::string(path) + ":" + std::to_string(lineIndex + 1) + ": ";
}

BlockComparison Error(std::string message) {
  return {BlockVerdict::kError, std::move(message), {}};
}

std::string MarkerList() {
  std::string list;
  for (const SettingsDocumentKind& kind : kKinds) {
    list.append("\n  ").append(kind.name).append(": ").append(kind.beginMarker);
  }
  return list;
}

}  // namespace

std::span<const SettingsDocumentKind> SettingsDocumentKinds() { return kKinds; }

BlockComparison CompareSettingsBlock(std::string_view path, std::string_view text) {
  const std::vector<Line> lines = SplitLines(text);
  const SettingsDocumentKind* kind = nullptr;
  size_t begin = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    // The scan goes on past the first marker, so a second one is an error even when it is of
    // another kind or lies inside the block.
    for (const SettingsDocumentKind& candidate : kKinds) {
      if (lines[i].text != candidate.beginMarker) continue;
      if (kind != nullptr) {
        return Error(At(path, i) + "a second settings table begins here (the first at line " +
                     std::to_string(begin + 1) + "); a document holds one");
      }
      kind = &candidate;
      begin = i;
    }
  }
  if (kind == nullptr) {
    return Error(std::string(path) +
                 ": no settings table marker; the block begins with a line that is exactly one of" +
                 MarkerList());
  }
  // Another kind's end marker does not close the block; it counts as one of its lines.
  size_t end = begin + 1;
  while (end < lines.size() && lines[end].text != kind->endMarker) ++end;
  if (end == lines.size()) {
    return Error(
        At(path, begin) + "the " + std::string(kind->name) +
        " settings table begun here has no end marker line: " + std::string(kind->endMarker));
  }

  // An end marker follows, so the begin line is not the last one and its line end cannot be empty.
  const std::string_view lineEnd = lines[begin].end;
  const std::vector<std::string> rendered = kind->render();
  BlockComparison result{BlockVerdict::kSame, {}, {}};
  for (size_t i = 0; i <= begin; ++i) result.updated.append(lines[i].text).append(lines[i].end);
  for (const std::string& line : rendered) result.updated.append(line).append(lineEnd);
  for (size_t i = end; i < lines.size(); ++i) {
    result.updated.append(lines[i].text).append(lines[i].end);
  }

  const size_t held = end - begin - 1;
  // Runs to the longer of the two, so missing and surplus rows both show up as a null side.
  for (size_t i = 0; i < std::max(held, rendered.size()); ++i) {
    const Line* line = i < held ? &lines[begin + 1 + i] : nullptr;
    const std::string* wanted = i < rendered.size() ? &rendered[i] : nullptr;
    if (line != nullptr && wanted != nullptr && line->text == *wanted && line->end == lineEnd) {
      continue;
    }
    // With rows missing this is the end marker's line: begin 1 and 8 lines held give index 10,
    // printed as 11.
    std::string message =
        At(path, begin + 1 + i) + "the settings table differs from config/settings_keys.cpp";
    if (line != nullptr && wanted != nullptr && line->text == *wanted) {
      message += " (line end)";
    }
    message += "\n- " + (line != nullptr ? std::string(line->text) : "(end of the table)");
    message += "\n+ " + (wanted != nullptr ? *wanted : "(end of the table)");
    message += "\nRun build/bin/qod_settings_doc --update " + std::string(path) + " to rewrite it.";
    result.verdict = BlockVerdict::kDiffers;
    result.message = std::move(message);
    break;
  }
  return result;
}
