// OnCleanCommand's command line: any text splits without a crash into a program name and its
// arguments, and a program name with arguments quoted as a Windows program quotes them for the
// C runtime (backslashes before a quote doubled, quotes escaped) splits back into exactly them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/command_line.h"

namespace {

// A GBK lead byte with its trail, which the splitter takes as one character.
size_t CharLength(std::string_view text, size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  if (lead < 0x81 || lead > 0xFE || i + 1 >= text.size()) return 1;
  const auto trail = static_cast<unsigned char>(text[i + 1]);
  return trail >= 0x40 && trail <= 0xFE && trail != 0x7F ? 2 : 1;
}

// The usual quoting of one argument for CommandLineToArgv and the C runtime.
std::string Quoted(std::string_view argument) {
  if (!argument.empty() && argument.find_first_of(" \t\"") == std::string_view::npos) {
    return std::string(argument);
  }
  std::string out = "\"";
  for (size_t i = 0; i < argument.size();) {
    size_t slashes = 0;
    while (i < argument.size() && argument[i] == '\\') {
      ++slashes;
      ++i;
    }
    if (i == argument.size()) {
      out.append(slashes * 2, '\\');
      break;
    }
    if (argument[i] == '"') {
      out.append(slashes * 2 + 1, '\\');
      out += '"';
      ++i;
      continue;
    }
    out.append(slashes, '\\');
    const size_t length = CharLength(argument, i);
    out.append(argument.substr(i, length));
    i += length;
  }
  return out + "\"";
}

}  // namespace

// Input: items separated by NUL bytes, the first the program name.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const std::string& item : plat::host::SplitCommandLine(text)) (void)item;

  std::vector<std::string> items;
  for (size_t at = 0; at <= text.size();) {
    size_t end = text.find('\0', at);
    if (end == std::string_view::npos) end = text.size();
    items.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  // The program name has no quoting of its own: it may hold no quote, and a blank only quoted.
  const std::string& program = items[0];
  if (program.empty() || program.find('"') != std::string::npos) return 0;
  // A GBK lead byte without its trail would take the byte the quoting puts after it (a
  // backslash) for one: only text GBK can read is quoted.
  for (const std::string& item : items) {
    for (size_t i = 0; i < item.size(); i += CharLength(item, i)) {
      const auto c = static_cast<unsigned char>(item[i]);
      if (c >= 0x81 && c <= 0xFE && CharLength(item, i) == 1) return 0;
    }
  }
  std::string line = program.find_first_of(" \t") == std::string::npos ? program
                                                                         : "\"" + program + "\"";
  for (size_t i = 1; i < items.size(); ++i) line += " " + Quoted(items[i]);
  if (plat::host::SplitCommandLine(line) != items) std::abort();
  return 0;
}
