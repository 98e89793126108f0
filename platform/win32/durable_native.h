#pragma once
#include <windows.h>

#include <string>
#include <string_view>

#include "platform/durable/primitives.h"
#include "platform/win32/pinned_path.h"

// What the Windows primitives of platform/durable/ keep of a place.
namespace plat::durable {

struct Place::Native {
  win::PinnedDirectory folder;  // every level held: nothing above the name can be swapped
  std::wstring name;
};

struct EntryName {
  std::wstring_view wide;
};

// The pinned levels of a place, for the calls that take a folder.
inline const win::PinnedDirectory& FolderOf(const Place& place) { return place.native().folder; }

// Handles as the primitives pass them.
inline HANDLE HandleOf(const OpenFile& file) { return reinterpret_cast<HANDLE>(file.handle()); }
inline OpenFile Adopt(win::Handle handle) {
  return handle.valid() ? OpenFile(reinterpret_cast<intptr_t>(handle.Release())) : OpenFile();
}

}  // namespace plat::durable
