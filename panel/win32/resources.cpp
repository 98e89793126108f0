/*
 * Fetches the panel's strings and icon from its resources, and derives the application name from
 * the path of the running executable.
 */
#include "panel/win32/resources.h"

#include "panel/win32/resource_ids.h"

namespace panel_win32 {

std::u16string LoadResourceString(HINSTANCE instance, UINT id) {
  // With no buffer, LoadStringW hands out the resource's own read-only text.
  const wchar_t* text = nullptr;
  int length = LoadStringW(instance, id, reinterpret_cast<wchar_t*>(&text), 0);
  if (length <= 0 || text == nullptr) return {};
  // The resource text is not NUL-terminated, so the length must be passed on.
  return std::u16string(reinterpret_cast<const char16_t*>(text), static_cast<size_t>(length));
}

HICON ApplicationIcon(HINSTANCE instance) {
  HICON icon = LoadIconW(instance, MAKEINTRESOURCEW(IDR_MAINFRAME));
  // LoadIconW returns shared icons, which callers must not destroy.
  return icon != nullptr ? icon : LoadIconW(nullptr, IDI_APPLICATION);
}

std::u16string ApplicationName() {
  std::u16string path(MAX_PATH, u'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, reinterpret_cast<wchar_t*>(path.data()),
                                      static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    // A result equal to the buffer size means a truncated path, so the buffer doubles, from 260 to
    // 520, and the call is repeated.
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  size_t slash = path.find_last_of(u"\\/");
  std::u16string name = slash == std::u16string::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind(u'.');
  // Only the last extension goes: Panel.v2.exe gives Panel.v2. A leading dot is kept, so the name
  // cannot become empty.
  if (dot != std::u16string::npos && dot > 0) name.resize(dot);
  return name;
}

}  // namespace panel_win32
