/*
 * Turns the settings table into the lines of three documents: a Markdown table, a list of roff
 * entries and the body of an ini file. Each renderer walks SettingKeys() in table order, fetches
 * the English default and accepted texts, escapes or wraps them as its format needs and returns
 * the finished lines. The helpers keep no state, so the three can be called in any order.
 */
#include "tests/tools/settings_rendering.h"

#include <string_view>

#include "config/setting_texts.h"
#include "config/settings_keys.h"

namespace {

constexpr SettingLanguage kEnglish = SettingLanguage::kEnglish;
// Example files are read in editors of any width; comments wrap before this column.
constexpr size_t kIniCommentWidth = 96;

std::string Replaced(std::string_view text, char from, std::string_view to) {
  std::string out;
  for (char c : text) {
    // The result is built apart from the input, so inserted text is not scanned again and `to` may
    // contain `from`: "a|b" becomes "a\|b" once.
    if (c == from) {
      out.append(to);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string MarkdownCell(std::string_view text) { return Replaced(text, '|', "\\|"); }

// Text for a roff line: no escape, hyphen or quote may be taken as markup.
std::string RoffText(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\e";
        break;
      case '-':
        out += "\\-";
        break;
      // RenderRoffSettings puts such text inside a quoted macro argument, which a bare quote would
      // end early.
      case '"':
        out += "\\(dq";
        break;
      default:
        out.push_back(c);
    }
  }
  // A dot or apostrophe at the start of a line makes roff read it as a request; the zero-width \&
  // in front turns ".x" into plain text.
  if (!out.empty() && (out.front() == '.' || out.front() == '\'')) out.insert(0, "\\&");
  return out;
}

std::string Sentence(std::string_view text) {
  std::string out(text);
  if (!out.empty() && out.front() >= 'a' && out.front() <= 'z') out.front() -= 'a' - 'A';
  if (!out.empty() && out.back() != '.') out.push_back('.');
  return out;
}

bool IsText(const SettingKey& key) { return key.kind == SettingKind::kText; }

std::string IniValue(const SettingKey& key) {
  return IsText(key) ? std::string(key.defaultText) : std::to_string(key.defaultNumber);
}

void AppendWrappedComment(std::string_view text, std::vector<std::string>* lines) {
  std::string line = ";";
  while (!text.empty()) {
    const size_t end = text.find(' ');
    const std::string_view word = text.substr(0, end);
    // The size test keeps a word longer than the width whole on its own line, with no bare ";"
    // before it. A line of 90 still takes a word of 5 (90 + 1 + 5 = 96), while one of 6 goes to
    // the next line.
    if (line.size() > 1 && line.size() + 1 + word.size() > kIniCommentWidth) {
      lines->push_back(line);
      line = ";";
    }
    line.append(" ").append(word);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  lines->push_back(line);
}

}  // namespace

std::vector<std::string> RenderMarkdownSettings() {
  std::vector<std::string> lines = {"| Key | Default | Accepted | Meaning |", "|---|---|---|---|"};
  for (const SettingKey& key : SettingKeys()) {
    std::string defaultText = SettingDefaultText(key, kEnglish);
    if (IsText(key) && !key.defaultText.empty()) defaultText = "`" + defaultText + "`";
    // Cells are escaped even where they hold a code span, because a bare pipe would split the cell
    // there too.
    lines.push_back("| `" + std::string(key.name) + "` | " + MarkdownCell(defaultText) + " | " +
                    MarkdownCell(SettingAcceptedText(key, kEnglish)) + " | " +
                    MarkdownCell(key.meaningEnglish) + " |");
  }
  return lines;
}

std::vector<std::string> RenderRoffSettings() {
  std::vector<std::string> lines;
  for (const SettingKey& key : SettingKeys()) {
    lines.push_back(".TP");
    // .BR sets its arguments in bold and roman by turns and joins them without a gap, so the
    // quoted part is one roman argument and brings its own leading space.
    lines.push_back(".BR " + RoffText(key.name) + " \" (default " +
                    RoffText(SettingDefaultText(key, kEnglish)) + "; " +
                    RoffText(SettingAcceptedText(key, kEnglish)) + ")\"");
    lines.push_back(RoffText(Sentence(key.meaningEnglish)));
  }
  return lines;
}

std::vector<std::string> RenderIniSettings() {
  std::vector<std::string> lines;
  for (const SettingKey& key : SettingKeys()) {
    AppendWrappedComment(Sentence(key.meaningEnglish), &lines);
    AppendWrappedComment("Accepted: " + SettingAcceptedText(key, kEnglish) + "; default " +
                             SettingDefaultText(key, kEnglish) + ".",
                         &lines);
    lines.push_back(std::string(key.name) + "=" + IniValue(key));
  }
  return lines;
}
