#pragma once
#include <windows.h>

#include <string_view>

#include "panel/panel_view.h"

namespace panel_win32 {

// MessageBoxW owned by `owner`, captioned with the application's name. A box that could not be
// shown counts as closed: Cancel where there is one, otherwise OK or No.
MessageAnswer ShowMessageBox(HWND owner, std::u16string_view text, MessageIcon icon,
                             MessageButtons buttons);

}  // namespace panel_win32
