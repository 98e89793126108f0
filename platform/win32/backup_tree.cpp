#include "platform/backup_tree.h"

#include <windows.h>

#include <string>

#include "platform/win32/file_identity.h"
#include "platform/win32/handle.h"
#include "platform/win32/pinned_path.h"

namespace plat {
namespace {

using win::Handle;
using win::PinnedDirectory;

// Calls `visit` with each entry of the pinned folder but "." and ".."; false when it cannot be
// listed.
template <typename Visit>
bool EachEntry(const PinnedDirectory& folder, Visit visit) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileExW(folder.Child(L"*").c_str(), FindExInfoBasic, &found,
                                   FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  do {
    if (!win::IsDotName(found.cFileName)) visit(found);
  } while (FindNextFileW(search, &found));
  const bool whole = GetLastError() == ERROR_NO_MORE_FILES;
  FindClose(search);
  return whole;
}

// Removes the entry through a handle of its own, opened without following it: a link is
// removed as the link it is. A read-only file loses that attribute first.
bool RemoveOpen(HANDLE entry) {
  FILE_DISPOSITION_INFO disposition{TRUE};
  if (SetFileInformationByHandle(entry, FileDispositionInfo, &disposition, sizeof disposition)) {
    return true;
  }
  FILE_BASIC_INFO basic{};
  if (GetLastError() != ERROR_ACCESS_DENIED ||
      !GetFileInformationByHandleEx(entry, FileBasicInfo, &basic, sizeof basic) ||
      (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) == 0) {
    return false;
  }
  FILE_BASIC_INFO change{};
  change.FileAttributes = (basic.FileAttributes & ~FILE_ATTRIBUTE_READONLY) | FILE_ATTRIBUTE_NORMAL;
  return SetFileInformationByHandle(entry, FileBasicInfo, &change, sizeof change) &&
         SetFileInformationByHandle(entry, FileDispositionInfo, &disposition, sizeof disposition);
}

// Empties the pinned folder. A directory is entered only as a pinned level, which refuses a
// reparse point, so an entry swapped for a link between the listing and the open is removed as
// the link it is.
bool EmptyDirectory(PinnedDirectory* folder, int depth, const std::atomic<bool>* stop) {
  bool whole = true;
  const bool listed = EachEntry(*folder, [&](const WIN32_FIND_DATAW& found) {
    if (stop != nullptr && *stop) {
      whole = false;
      return;
    }
    const std::wstring name(found.cFileName);
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
        !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      // Far deeper than the backup tree ever makes; a tree this deep is left as it is.
      if (depth > 4096) {
        whole = false;
        return;
      }
      // Held while it is emptied, let go before it is removed.
      if (folder->Enter(name) == 0) {
        if (!EmptyDirectory(folder, depth + 1, stop)) whole = false;
        folder->Leave();
      }
    }
    DWORD error = 0;
    Handle entry = win::OpenIn(*folder, name, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               OPEN_EXISTING, 0, &error);
    if (!entry.valid()) {
      if (error != ERROR_FILE_NOT_FOUND) whole = false;
      return;
    }
    if (!RemoveOpen(entry.get())) whole = false;
  });
  return listed && whole;
}

}  // namespace

bool ListRealDirectories(std::u16string_view path, std::vector<std::u16string>* names) {
  names->clear();
  PinnedDirectory folder;
  if (folder.Open(path) != 0) return false;
  return EachEntry(folder, [&](const WIN32_FIND_DATAW& found) {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
        !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      names->emplace_back(reinterpret_cast<const char16_t*>(found.cFileName));
    }
  });
}

bool RemoveTreeWithoutLinks(std::u16string_view path, const std::atomic<bool>* stop) {
  PinnedDirectory parent;
  std::wstring name;
  if (parent.OpenParent(path, &name) != 0) return false;
  if (parent.Enter(name) != 0) return false;
  const bool emptied = EmptyDirectory(&parent, 0, stop);
  parent.Leave();  // its own level lets go before it is removed
  if (!emptied) return false;
  DWORD error = 0;
  Handle entry =
      win::OpenIn(parent, name, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING, 0, &error);
  win::HandleFacts facts;
  return entry.valid() && win::FactsOf(entry.get(), &facts) && facts.IsDirectory() &&
         !facts.IsLink() && RemoveOpen(entry.get());
}

}  // namespace plat
