#pragma once
#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/handle.h"

// Paths walked the way openat walks them on Linux: no reparse point is followed below the drive
// root, and what was checked stays what the path names.
namespace plat::win {

// A level of the path is no directory, or is a reparse point (a link or a junction).
inline constexpr DWORD kLinkOnTheWay = ERROR_DIRECTORY;

// The directories from below the drive root down to one of them, each opened in turn without
// following a reparse point and held open without FILE_SHARE_DELETE: while they are held none of
// them can be renamed, removed or swapped for a link, so every path built on `path()` reaches the
// directories that were checked. Windows has no call relative to a directory handle in its
// documented API; pinning the levels gives the same guarantee.
class PinnedDirectory {
 public:
  // The directory `path` names (a drive root is taken as it is). 0 or the Win32 error.
  DWORD Open(std::u16string_view path);
  // The directory that holds `path`'s last name, which goes to `*name`.
  DWORD OpenParent(std::u16string_view path, std::wstring* name);
  // One more level below: `name` in this directory, made first when `create` allows.
  DWORD Enter(std::wstring_view name, const SECURITY_ATTRIBUTES* create = nullptr);

  // Lets go of the deepest level again.
  void Leave();

  // "\\?\X:\a\b\": ends in a backslash.
  const std::wstring& path() const { return path_; }
  std::wstring Child(std::wstring_view name) const { return path_ + std::wstring(name); }
  // The deepest level held (invalid for a drive root).
  HANDLE handle() const { return levels_.empty() ? INVALID_HANDLE_VALUE : levels_.back().get(); }
  void Close() {
    levels_.clear();
    path_.clear();
  }

 private:
  DWORD Walk(std::u16string_view path, bool parent, std::wstring* name);
  std::wstring path_;
  std::vector<Handle> levels_;
};

// Opens `name` in `folder` as CreateFileW does, never following a reparse point at the name:
// FILE_FLAG_OPEN_REPARSE_POINT and FILE_FLAG_BACKUP_SEMANTICS are always added, so a link or a
// directory opens as itself and the caller looks at what it got. `*error` gets the Win32 error.
Handle OpenIn(const PinnedDirectory& folder, std::wstring_view name, DWORD access, DWORD share,
              DWORD disposition, DWORD flags, DWORD* error);

// "." and "..", which a walk by name never takes.
inline bool IsDotName(std::wstring_view name) { return name == L"." || name == L".."; }

}  // namespace plat::win
