#pragma once
#include <windows.h>

#include <cstdint>

#include "platform/held_file.h"

// What a `before` hook hears on Windows: the volume serial number, the file index and the size
// of the file about to take the name, and a time neither of its times will lie before.
namespace plat::win {

// Now, in whole seconds: neither time of a file written from now on lies before it.
int64_t FileTimeFloorNs();

// Tells `before` what the new content open as `file` (written in full, never written again) is
// about to be under its name. Its last write time is set to now first, so it no longer depends
// on when the file system stamps a write; the rename moves only the change time, later still.
// True also when there is no hook.
bool AnnounceComing(const BeforeNaming* before, HANDLE file);

}  // namespace plat::win
