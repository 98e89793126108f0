#pragma once
#include <windows.h>

namespace panel_win32 {

// Template 100 shown modally over `owner`: the icon, the version line and OK, nothing else.
void ShowAboutBox(HINSTANCE instance, HWND owner);

}  // namespace panel_win32
