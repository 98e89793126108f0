#include "common/directory_path.h"

#include <string>
#include <vector>

#include "common/file_access.h"
#include "common/gbk_text.h"
#include "platform/code_page.h"
#include "platform/file_system.h"

namespace {

std::vector<std::string> SplitComponents(std::string_view path) {
  std::vector<std::string> parts;
  std::string current;
  for (size_t i = 0; i < path.size();) {
    size_t len = GbkCharLength(path, i);
    if (len == 1 && path[i] == '\\') {
      if (!current.empty()) parts.push_back(std::move(current));
      current.clear();
    } else {
      current.append(path.substr(i, len));
    }
    i += len;
  }
  if (!current.empty()) parts.push_back(std::move(current));
  return parts;
}

}  // namespace

int MakeDirectoryPath(std::string_view path) {
  if (path.size() < 3 || path.size() > 260 || path[1] != ':' || path[2] != '\\') return 0;
  try {
    std::string text(path);
    CollapseDoubledBackslashes(&text);
    std::vector<std::string> parts = SplitComponents(text);
    if (parts.size() < 2) return 0;
    std::string current = parts[0];
    for (size_t i = 1; i < parts.size(); ++i) {
      current += "\\" + parts[i];
      if (PathExists(current)) continue;
      // A level made is there once the call returns, so the next one is made inside it at once;
      // one made meanwhile by another process serves as well.
      const plat::FileError made = plat::MakeDirectory(plat::GbkToWide(current));
      if (made != plat::FileError::kNone && !(made == plat::FileError::kExists && PathExists(current))) {
        return 0;
      }
    }
    return 1;
  } catch (...) {
    return 0;
  }
}
