// The Monitor's command line: the verb is found exactly when the argument is one of its
// spellings in any letter case; a file operand in drive form is taken exactly as a plain
// reading of the rules takes it (under the default table, where the whole tree is C:), and no
// operand, in either form, gives a path with an empty name, "." or "..", or a "/" in a name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/gbk_text.h"
#include "monitor/run/command_verbs.h"
#include "platform/folder_path.h"
#include "platform/linux/drive_table.h"

namespace {

constexpr std::string_view kSpellings[] = {"/FileRep", "/Scan", "/Restore", "/Backups",
                                           "/SetLists", "--help", "-h", "/?", "--version"};

std::vector<std::u16string_view> Names(std::u16string_view path) {
  std::vector<std::u16string_view> names;
  size_t at = 0;
  while (at <= path.size()) {
    size_t end = path.find(u'\\', at);
    if (end == std::u16string_view::npos) end = path.size();
    names.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  return names;
}

// Drive form: "X:\" and names split at backslashes, empty ones dropped.
std::optional<std::u16string> ReferenceDriveForm(std::string_view argument) {
  std::u16string path = u"\\\\?\\C:";
  size_t names = 0;
  size_t at = 3;
  while (at <= argument.size()) {
    size_t end = argument.find('\\', at);
    if (end == std::string_view::npos) end = argument.size();
    const std::string_view name = argument.substr(at, end - at);
    at = end + 1;
    if (name.empty()) continue;
    if (name == "." || name == ".." || name.find('/') != std::string_view::npos) {
      return std::nullopt;
    }
    path += u'\\';
    path += plat::host::HostNameToWide(name);
    ++names;
  }
  if (names == 0 || (argument[0] != 'C' && argument[0] != 'c')) return std::nullopt;
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view argument(reinterpret_cast<const char*>(data), size);
  bool spelled = false;
  for (std::string_view spelling : kSpellings) {
    spelled = spelled || EqualsIgnoreAsciiCase(argument, spelling);
  }
  if (FindMonitorVerb(argument).has_value() != spelled) std::abort();

  // An operand reaches the program as a C string.
  if (argument.find('\0') != std::string_view::npos) return 0;
  std::u16string longPath;
  const bool accepted = plat::DrivePathOfArgument(argument, &longPath);
  const bool driveForm = argument.size() >= 3 && argument[1] == ':' && argument[2] == '\\' &&
                         ((argument[0] >= 'A' && argument[0] <= 'Z') ||
                          (argument[0] >= 'a' && argument[0] <= 'z'));
  if (driveForm) {
    const std::optional<std::u16string> expected = ReferenceDriveForm(argument);
    if (accepted != expected.has_value() || (accepted && longPath != *expected)) std::abort();
  }
  if (!accepted) return 0;
  if (!longPath.starts_with(u"\\\\?\\C:\\")) std::abort();
  for (std::u16string_view name : Names(std::u16string_view(longPath).substr(7))) {
    if (name.empty() || name == u"." || name == u".." ||
        name.find(u'/') != std::u16string_view::npos) {
      std::abort();
    }
  }
  return 0;
}
