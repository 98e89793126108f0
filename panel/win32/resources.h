#pragma once
#include <windows.h>

#include <string>

namespace panel_win32 {

// A string resource of `instance`; empty when there is none.
std::u16string LoadResourceString(HINSTANCE instance, UINT id);

// Icon resource 128, or the system's application icon where the build carries none.
HICON ApplicationIcon(HINSTANCE instance);

// The executable's file name without its directory and extension: every message box's caption.
std::u16string ApplicationName();

}  // namespace panel_win32
