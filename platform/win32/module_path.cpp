#include "platform/module_path.h"

#include <windows.h>

#include "platform/code_page.h"

namespace plat {

bool ReadModulePath(std::string* gbkPath) {
  std::u16string path(MAX_PATH, u'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, reinterpret_cast<wchar_t*>(path.data()),
                                       static_cast<DWORD>(path.size()));
    if (n == 0) return false;
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);  // cut short: the name did not fit
  }
  *gbkPath = WideToGbk(path);
  return true;
}

// Drive letters are the system's own: nothing beside the program maps them.
std::vector<std::string> BackendConfigurationFileNames() { return {}; }

}  // namespace plat
