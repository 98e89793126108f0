#pragma once
#include <windows.h>

#include <string>
#include <string_view>

#include "panel/panel_view.h"

namespace panel_win32 {

// PanelView::ChooseFolder through SHBrowseForFolderW owned by `owner`: the whole namespace, no
// title, no options, opened with plat::FolderBrowserStart(firstDirectory) selected.
FolderChoice BrowseForFolder(HWND owner, std::string_view firstDirectory, std::string* path);

}  // namespace panel_win32
