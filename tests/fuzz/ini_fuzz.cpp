// The settings file's INI text: any text is read without a crash; a value written with
// SetIniValue, or into a real file with WriteProfileString, reads back as written, and no other
// key of the section changes; integers read as
// the profile reader reads them, and every 32-bit number reads back from its decimal and
// hexadecimal spelling.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <unistd.h>

#include "common/gbk_text.h"
#include "config/ini_text.h"
#include "config/settings_file.h"

namespace {

// A name or value SetIniValue is given by the programs: one line, no blanks at its ends, and
// for a key no "=" nor a start that reads as a comment or a section.
bool UsableName(std::string_view name, bool isKey) {
  if (name.empty() || TrimBlanks(name) != name) return false;
  if (name.find_first_of("\r\n") != std::string_view::npos) return false;
  if (isKey && (name.find('=') != std::string_view::npos || name[0] == ';' || name[0] == '[')) {
    return false;
  }
  if (!isKey && name.find(']') != std::string_view::npos) return false;
  return true;
}

void CheckProfileInt(uint32_t n) {
  char decimal[32], hex[32];
  std::snprintf(decimal, sizeof decimal, " %d", static_cast<int32_t>(n));
  std::snprintf(hex, sizeof hex, "0x%X", n);
  if (ParseProfileInt(decimal) != static_cast<int32_t>(n)) std::abort();
  if (ParseProfileInt(hex) != static_cast<int32_t>(n)) std::abort();
  if (ParseProfileInt(std::string(decimal) + "zz9") != static_cast<int32_t>(n)) std::abort();
}

}  // namespace

// Input: three lines (section, key, value), then the file's text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view fields[3];
  for (std::string_view& field : fields) {
    const size_t end = input.find('\n');
    if (end == std::string_view::npos) return 0;
    field = input.substr(0, end);
    input.remove_prefix(end + 1);
  }
  const std::string_view section = fields[0], key = fields[1], value = fields[2];
  const std::string_view text = input;

  (void)FindIniValue(text, section, key);
  (void)ParseProfileInt(value);
  if (size >= 4) {
    uint32_t n;
    std::memcpy(&n, data, 4);
    CheckProfileInt(n);
  }
  if (!UsableName(section, false) || !UsableName(key, true) ||
      value.find_first_of("\r\n") != std::string_view::npos || TrimBlanks(value) != value) {
    return 0;
  }

  const std::string written = SetIniValue(text, section, key, value);
  const auto back = FindIniValue(written, section, key, /*keepQuotes=*/true);
  if (!back || *back != value) std::abort();
  // The same through a real file (C: is the whole tree here, there being no drives.ini).
  static const std::string host = "/tmp/qod_ini_fuzz_" + std::to_string(getpid()) + ".ini";
  static const std::string drive = [] {
    std::string path = "C:" + host;
    for (char& c : path) c = c == '/' ? '\\' : c;
    return path;
  }();
  if (FILE* file = std::fopen(host.c_str(), "wb")) {
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
    if (!WriteProfileString(section, key, value, drive)) std::abort();
    if (ReadProfileString(section, key, "-", drive, /*keepQuotes=*/true) != value) std::abort();
    const auto unquoted = FindIniValue(written, section, key);
    const int32_t number = ReadProfileInt(section, key, 7, drive);
    if (number != (unquoted->empty() ? 7 : ParseProfileInt(*unquoted))) std::abort();
    unlink(host.c_str());
  }

  // Writing the same value again changes nothing.
  if (SetIniValue(written, section, key, value) != written) std::abort();
  // Another key of the section reads as before.
  for (std::string_view other : {"Running", "RepFileChkVal", "x"}) {
    if (EqualsIgnoreAsciiCase(other, key)) continue;
    if (FindIniValue(text, section, other) != FindIniValue(written, section, other)) std::abort();
  }
  return 0;
}
