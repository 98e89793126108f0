#pragma once
#include <windows.h>

#include <string>
#include <string_view>

#include "platform/win32/handle.h"
#include "platform/win32/pinned_path.h"

// Files written before they have their final name. Windows makes no nameless file; a file made
// under a temporary name and marked for deletion at once is its equivalent: the system removes
// it when its last handle closes, so a process killed at any moment leaves nothing behind.
namespace plat::win {

// A new file `name` in `folder`, open for writing and for its security (its owner where the
// folder allows), shared with nobody and already marked for deletion. `*error` gets the Win32
// error.
Handle CreateUnnamed(const PinnedDirectory& folder, std::wstring_view name, DWORD* error);

// Marks the open file for deletion at its last close, or takes that mark back.
bool MarkForDeletion(HANDLE file, bool remove);

// Takes the mark back and renames the open file to `name` in `folder` (over a file of that name
// only with `replace`); the mark is put back when the rename fails. 0 or the Win32 error.
DWORD GiveName(HANDLE file, const PinnedDirectory& folder, std::wstring_view name, bool replace);

// Renames the open file to `name` in `folder` (over a file of that name only with `replace`),
// leaving its deletion mark as it is. 0 or the Win32 error.
DWORD RenameOpenFile(HANDLE file, const PinnedDirectory& folder, std::wstring_view name,
                     bool replace);

// Writes all of `data` at the file's current position.
bool WriteAllTo(HANDLE file, std::string_view data);

}  // namespace plat::win
