#include "platform/folder_path.h"

#include <windows.h>

#include <string>
#include <vector>

#include "platform/code_page.h"

// Drive letters are real on Windows: the drive-form path of a folder is its own path.
namespace plat {
namespace {

bool IsLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

bool DriveExists(char16_t letter) {
  const wchar_t root[] = {static_cast<wchar_t>(letter), L':', L'\\', L'\0'};
  const UINT type = GetDriveTypeW(root);
  return type != DRIVE_NO_ROOT_DIR && type != DRIVE_UNKNOWN;
}

// "X:\..." (either slash) to "X:\a\b", the letter upper case, "." and empty names dropped and
// ".." taking the name before it; a drive itself gives "X:\". False for any other form.
bool LexicalDrivePath(std::u16string_view path, std::u16string* out) {
  if (path.size() < 3 || !IsLetter(path[0]) || path[1] != u':' ||
      (path[2] != u'\\' && path[2] != u'/')) {
    return false;
  }
  std::vector<std::u16string_view> names;
  for (size_t at = 3; at <= path.size();) {
    size_t end = path.find_first_of(u"\\/", at);
    if (end == std::u16string_view::npos) end = path.size();
    const std::u16string_view name = path.substr(at, end - at);
    if (name == u"..") {
      if (!names.empty()) names.pop_back();
    } else if (!name.empty() && name != u".") {
      names.push_back(name);
    }
    at = end + 1;
  }
  out->assign(1, static_cast<char16_t>(path[0] & ~0x20));
  out->append(u":");
  for (std::u16string_view name : names) out->append(u"\\").append(name);
  if (names.empty()) out->append(u"\\");
  return true;
}

}  // namespace

bool DrivePathOfFolder(std::string_view nativeFolder, std::string* gbkPath) {
  std::u16string wide;
  if (!LexicalDrivePath(GbkToWide(nativeFolder), &wide)) return false;
  // A name GBK cannot spell would come back as "?", which names some other folder.
  std::string gbk = WideToGbk(wide);
  if (GbkToWide(gbk) != wide) return false;
  *gbkPath = std::move(gbk);
  return true;
}

bool DrivePathOfArgument(std::string_view argument, std::u16string* longPath) {
  const std::u16string wide = GbkToWide(argument);
  if (wide.empty()) return false;
  std::u16string drive;
  if (wide.size() >= 3 && IsLetter(wide[0]) && wide[1] == u':' && wide[2] == u'\\') {
    drive.assign(1, static_cast<char16_t>(wide[0] & ~0x20));
    drive.append(u":");
    for (size_t at = 3; at <= wide.size();) {
      size_t end = wide.find(u'\\', at);
      if (end == std::u16string::npos) end = wide.size();
      const std::u16string_view name = std::u16string_view(wide).substr(at, end - at);
      // "/" separates names to Windows too, though not behind "\\?\": refused on both
      // platforms alike.
      if (name == u"." || name == u".." || name.find(u'/') != std::u16string_view::npos) {
        return false;
      }
      if (!name.empty()) drive.append(u"\\").append(name);
      at = end + 1;
    }
  } else {
    // Relative to the working directory (or its drive): the system's own resolution.
    const auto* text = reinterpret_cast<const wchar_t*>(wide.c_str());
    const DWORD size = GetFullPathNameW(text, 0, nullptr, nullptr);
    if (size == 0) return false;
    std::u16string full(size, u'\0');
    const DWORD n = GetFullPathNameW(text, size, reinterpret_cast<wchar_t*>(full.data()), nullptr);
    if (n == 0 || n >= size) return false;
    full.resize(n);
    if (!LexicalDrivePath(full, &drive)) return false;
  }
  if (drive.size() <= 3 || !DriveExists(drive[0])) return false;
  *longPath = u"\\\\?\\" + drive;
  return true;
}

// A typed "/x" is checked as the drive path it is not, as the original checked it.
bool IsHostPathText(std::string_view) { return false; }

bool DrivePathOfHostText(std::string_view gbkHostPath, std::string* gbkPath) {
  return DrivePathOfFolder(gbkHostPath, gbkPath);
}

std::string FolderBrowserStart(std::string_view gbkDirectory) {
  if (gbkDirectory.size() >= 2 && gbkDirectory[1] == ':' &&
      IsLetter(static_cast<unsigned char>(gbkDirectory[0])) &&
      DriveExists(static_cast<char16_t>(gbkDirectory[0]))) {
    return std::string(1, static_cast<char>(gbkDirectory[0] & ~0x20)) + ":\\";
  }
  const DWORD drives = GetLogicalDrives();
  for (int letter = 0; letter < 26; ++letter) {
    if (drives & (1u << letter)) return std::string(1, static_cast<char>('A' + letter)) + ":\\";
  }
  return {};
}

}  // namespace plat
