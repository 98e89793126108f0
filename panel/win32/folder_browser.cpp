#include "panel/win32/folder_browser.h"

#include <shlobj.h>

#include "platform/code_page.h"
#include "platform/folder_path.h"

namespace panel_win32 {
namespace {

int CALLBACK SelectStart(HWND browser, UINT message, LPARAM, LPARAM start) {
  if (message == BFFM_INITIALIZED && start != 0 && *reinterpret_cast<const wchar_t*>(start)) {
    SendMessageW(browser, BFFM_SETSELECTIONW, TRUE, start);
  }
  return 0;
}

}  // namespace

FolderChoice BrowseForFolder(HWND owner, std::string_view firstDirectory, std::string* path) {
  const std::u16string start = plat::GbkToWide(plat::FolderBrowserStart(firstDirectory));
  BROWSEINFOW info{};
  info.hwndOwner = owner;
  info.lpfn = SelectStart;
  info.lParam = reinterpret_cast<LPARAM>(start.c_str());
  PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&info);
  if (chosen == nullptr) return FolderChoice::kCancelled;
  wchar_t folder[MAX_PATH] = {};
  const BOOL named = SHGetPathFromIDListW(chosen, folder);
  CoTaskMemFree(chosen);
  // A folder of the shell's own (Control Panel, a printer) has no path: nothing to add.
  if (!named) return FolderChoice::kCancelled;
  const std::u16string wide(reinterpret_cast<const char16_t*>(folder));
  std::string gbk = plat::WideToGbk(wide);
  // A name GBK cannot spell would come back as "?", naming some other folder.
  if (plat::GbkToWide(gbk) != wide || !plat::DrivePathOfFolder(gbk, path)) {
    *path = std::move(gbk);
    return FolderChoice::kNoDrivePath;
  }
  return FolderChoice::kChosen;
}

}  // namespace panel_win32
