#include "platform/linux/command_line.h"

namespace plat::host {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Length of the character at `i`: two for a GBK lead byte with its trail, so a trail byte of
// 0x5C is never read as a backslash.
size_t CharLength(std::string_view text, size_t i) {
  auto lead = static_cast<unsigned char>(text[i]);
  if (lead < 0x81 || lead > 0xFE || i + 1 >= text.size()) return 1;
  auto trail = static_cast<unsigned char>(text[i + 1]);
  return trail >= 0x40 && trail <= 0xFE && trail != 0x7F ? 2 : 1;
}

// One argument starting at `*pos` (not blank); leaves `*pos` just after it.
std::string ScanArgument(std::string_view text, size_t* pos) {
  std::string item;
  bool quoted = false;
  size_t i = *pos;
  while (i < text.size()) {
    size_t slashes = 0;
    while (i < text.size() && text[i] == '\\') {
      ++slashes;
      ++i;
    }
    if (i < text.size() && text[i] == '"') {
      item.append(slashes / 2, '\\');
      if (slashes % 2 == 1) {
        item.push_back('"');
      } else if (quoted && i + 1 < text.size() && text[i + 1] == '"') {
        item.push_back('"');
        ++i;  // the pair stands for one quote and quoting goes on
      } else {
        quoted = !quoted;
      }
      ++i;
      continue;
    }
    item.append(slashes, '\\');
    if (i >= text.size() || (!quoted && IsBlank(text[i]))) break;
    size_t length = CharLength(text, i);
    item.append(text.substr(i, length));
    i += length;
  }
  *pos = i;
  return item;
}

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view commandLine) {
  std::vector<std::string> items;
  if (commandLine.empty()) return items;

  size_t i = 0;
  if (commandLine[0] == '"') {
    size_t close = commandLine.find('"', 1);
    size_t end = close == std::string_view::npos ? commandLine.size() : close;
    items.emplace_back(commandLine.substr(1, end - 1));
    i = close == std::string_view::npos ? end : close + 1;
  } else {
    while (i < commandLine.size() && !IsBlank(commandLine[i])) ++i;
    items.emplace_back(commandLine.substr(0, i));
  }

  for (;;) {
    while (i < commandLine.size() && IsBlank(commandLine[i])) ++i;
    if (i >= commandLine.size()) break;
    items.push_back(ScanArgument(commandLine, &i));
  }
  return items;
}

}  // namespace plat::host
