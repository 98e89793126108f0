#include "platform/folder_path.h"

#include <unistd.h>

#include <optional>
#include <vector>

#include "platform/code_page.h"
#include "platform/linux/drive_table.h"

namespace plat {

bool DrivePathOfFolder(std::string_view nativeFolder, std::string* gbkPath) {
  if (nativeFolder.empty() || nativeFolder[0] != '/') return false;
  std::optional<std::u16string> wide =
      host::DrivePathFromHost(host::ActiveDriveTable(), nativeFolder);
  if (!wide) return false;
  // A name GBK cannot spell would come back as "?", which names some other folder.
  std::string gbk = WideToGbk(*wide);
  if (GbkToWide(gbk) != *wide) return false;
  *gbkPath = std::move(gbk);
  return true;
}

namespace {

// Drops "." and empty names and lets ".." take the name before it: the lexical form, as the
// drive table works on names and never asks the file system.
std::string LexicalHostPath(std::string_view path) {
  std::vector<std::string_view> names;
  for (size_t at = 0; at <= path.size();) {
    const size_t end = std::min(path.find('/', at), path.size());
    const std::string_view name = path.substr(at, end - at);
    if (name == "..") {
      // At the root there is no name left to take, so a further ".." is dropped:
      // "/a/./b//../../../c" gives "/c".
      if (!names.empty()) names.pop_back();
    } else if (!name.empty() && name != ".") {
      names.push_back(name);
    }
    at = end + 1;
  }
  std::string result;
  for (std::string_view name : names) result.append("/").append(name);
  return result.empty() ? std::string("/") : result;
}

}  // namespace

bool DrivePathOfArgument(std::string_view argument, std::u16string* longPath) {
  const host::DriveTable& table = host::ActiveDriveTable();
  std::u16string drive;
  if (argument.size() >= 3 && argument[1] == ':' && argument[2] == '\\' &&
      ((argument[0] >= 'A' && argument[0] <= 'Z') || (argument[0] >= 'a' && argument[0] <= 'z'))) {
    drive.push_back(static_cast<char16_t>(argument[0] & ~0x20));
    drive.append(u":");
    std::string_view rest = argument.substr(2);
    for (size_t at = 1; at < rest.size();) {
      const size_t end = std::min(rest.find('\\', at), rest.size());
      const std::string_view name = rest.substr(at, end - at);
      // Linux takes a "/" for a separator: "C:\www/../x" would slip past the check of "..".
      if (name == "." || name == ".." || name.find('/') != std::string_view::npos) return false;
      if (!name.empty()) drive.append(u"\\").append(host::HostNameToWide(name));
      at = end + 1;
    }
    if (drive.size() <= 2 || !host::HostPathFromDrive(table, drive)) return false;
  } else {
    if (argument.empty()) return false;
    std::string absolute(argument);
    if (absolute[0] != '/') {
      std::vector<char> cwd(4096);
      if (getcwd(cwd.data(), cwd.size()) == nullptr) return false;
      absolute = std::string(cwd.data()) + "/" + absolute;
    }
    std::optional<std::u16string> found = host::DrivePathFromHost(table, LexicalHostPath(absolute));
    if (!found || found->size() <= 3) return false;
    drive = std::move(*found);
  }
  *longPath = u"\\\\?\\" + drive;
  return true;
}

bool IsHostPathText(std::string_view gbkText) { return !gbkText.empty() && gbkText[0] == '/'; }

bool DrivePathOfHostText(std::string_view gbkHostPath, std::string* gbkPath) {
  if (!IsHostPathText(gbkHostPath)) return false;
  // The text is GBK; the host spells names in its own bytes.
  const std::string host = host::WideToHostName(GbkToWide(gbkHostPath));
  return DrivePathOfFolder(LexicalHostPath(host), gbkPath);
}

std::string FolderBrowserStart(std::string_view gbkDirectory) {
  std::string drive(gbkDirectory);
  if (!drive.empty() && drive[0] == '/' && !DrivePathOfHostText(gbkDirectory, &drive)) {
    // The failed call left the "/" text in place, and it must not be passed on as a drive path.
    drive.clear();
  }
  return host::DriveRootHostDirectory(host::ActiveDriveTable(), GbkToWide(drive));
}

}  // namespace plat
