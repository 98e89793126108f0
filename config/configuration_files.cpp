/*
 * Looks for a configuration path taken by something such as a directory or a pipe, and words the
 * message about it. The paths are gathered first, then queried in that order up to the first
 * irregular one. The message is written only when the result is true.
 */
#include "config/configuration_files.h"

#include <cstdio>
#include <vector>

#include "common/gbk_text.h"
#include "common/log_text.h"
#include "config/list_files.h"
#include "config/settings_file.h"
#include "platform/code_page.h"
#include "platform/file_system.h"
#include "platform/module_path.h"

namespace {

// Kinds without a case get the general wording; the caller has already passed over missing,
// unknown and regular ones.
const char* KindText(plat::FileKind kind) {
  switch (kind) {
    case plat::FileKind::kDirectory:
      return "一个目录";
    case plat::FileKind::kFifo:
      return "一个命名管道（FIFO）";
    case plat::FileKind::kCharacterDevice:
      return "一个字符设备";
    case plat::FileKind::kBlockDevice:
      return "一个块设备";
    case plat::FileKind::kSocket:
      return "一个套接字（socket）";
    default:
      return "一个特殊文件";
  }
}

}  // namespace

bool FindIrregularConfigurationFile(std::string_view executableDirectory, std::string* message) {
  const std::string directory(executableDirectory);
  // In the order they are read: the backend's own first, it maps every other path.
  std::vector<std::string> paths;
  for (const std::string& name : plat::BackendConfigurationFileNames()) {
    paths.push_back(CollapsedPath(directory + "\\" + name));
  }
  paths.push_back(SettingsFilePath(executableDirectory));
  for (std::string_view list :
       {kDirectoryListFile, kScriptListFile, kContentListFile, kUserExclusionListFile}) {
    // No backslash is added here, unlike for the backend's names above, so it has to come with the
    // list name or the directory.
    paths.push_back(CollapsedPath(directory + std::string(list)));
  }
  for (const std::string& path : paths) {
    const plat::FileKind kind = plat::QueryFileKind(plat::GbkToWide(path));
    if (kind == plat::FileKind::kMissing || kind == plat::FileKind::kUnknown ||
        kind == plat::FileKind::kRegular) {
      continue;
    }
    const std::string shown = EscapeControls(path);
    // Sized after escaping, which can turn one byte into four. The extra 256 bytes are for the
    // fixed wording, the kind and the terminator.
    std::vector<char> text(shown.size() + 256);
    std::snprintf(text.data(), text.size(), "配置文件“%s”是%s，不是普通文件，无法读取，程序退出！",
                  shown.c_str(), KindText(kind));
    *message = text.data();
    return true;
  }
  return false;
}
