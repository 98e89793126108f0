// drives.ini: any text parses without a crash into a table of absolute directories; the table
// written back as a [Drives] section parses to itself; host names survive the trip to UTF-16 and
// back byte for byte; and a host path under a mapping comes back from its drive form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/drive_table.h"

using plat::host::DriveTable;

namespace {

void CheckTable(const DriveTable& table) {
  bool any = false;
  for (const std::string& root : table.root) {
    if (root.empty()) continue;
    any = true;
    if (root[0] != '/' || (root.size() > 1 && root.back() == '/')) std::abort();
    if (root.find_first_of("\n") != std::string::npos) std::abort();
  }
  if (!any) return;
  if (table.firstLetter < 0 || table.firstLetter >= 26 || table.root[table.firstLetter].empty()) {
    std::abort();
  }
}

// A directory whose name ends in a blank ("/srv ") is written with a slash after it, which the
// reader takes away again, as a blank at the end of a line is trimmed.
std::string Value(const std::string& root) {
  return std::string_view(" \t\r\f\v").find(root.back()) == std::string_view::npos ? root
                                                                                    : root + "/";
}

std::string Written(const DriveTable& table) {
  std::string text = "[Drives]\n";
  // The first mapping first, so the table's first letter survives.
  if (table.firstLetter >= 0) {
    text += static_cast<char>('A' + table.firstLetter);
    text += "=" + Value(table.root[table.firstLetter]) + "\n";
  }
  for (int letter = 0; letter < 26; ++letter) {
    if (letter == table.firstLetter || table.root[letter].empty()) continue;
    text += static_cast<char>('a' + letter);
    text += " = " + Value(table.root[letter]) + "\r\n";
  }
  return text;
}

// "/a//b/" as the drive form keeps it: empty names dropped.
std::string WithoutEmptyNames(std::string_view path) {
  std::string out;
  size_t at = 0;
  while (at < path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    if (end > at) out.append("/").append(path.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

}  // namespace

// Input: a host path line, then the text of drives.ini.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t newline = input.find('\n');
  const std::string_view hostPath = input.substr(0, newline);
  const std::string_view iniText =
      newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);

  std::vector<std::string> warnings;
  const DriveTable table = plat::host::ParseDriveTable(iniText, &warnings);
  CheckTable(table);
  std::vector<std::string> again;
  const DriveTable reread = plat::host::ParseDriveTable(Written(table), &again);
  if (reread.root != table.root || reread.firstLetter != table.firstLetter || !again.empty()) {
    std::abort();
  }

  // Every byte string is a name some Linux file may have.
  if (plat::host::WideToHostName(plat::host::HostNameToWide(hostPath)) != hostPath) std::abort();

  if (hostPath.empty() || hostPath[0] != '/') return 0;
  const auto drive = plat::host::DrivePathFromHost(table, hostPath);
  if (!drive) return 0;
  if (drive->size() < 3 || (*drive)[1] != u':' || (*drive)[2] != u'\\') std::abort();
  const auto host = plat::host::HostPathFromDrive(table, *drive);
  if (!host) std::abort();
  const std::string root = table.root[(*drive)[0] - u'A'];
  // The drive root itself comes back as the mapped directory.
  const std::string expected = WithoutEmptyNames(hostPath);
  if (WithoutEmptyNames(*host) != expected && !(expected.empty() && *host == "/")) std::abort();
  return 0;
}
