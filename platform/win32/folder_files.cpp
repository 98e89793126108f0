/*
 * Opens a directory and lists what lies directly in it. The search pattern is built on the path
 * that PinnedDirectory holds, so the listing reads the directory that was opened.
 */
#include "platform/folder_files.h"

#include <windows.h>

#include "platform/win32/folder.h"

namespace plat {

std::shared_ptr<const Folder> OpenFolderWithoutLinks(std::u16string_view longPath) {
  auto folder = std::make_shared<Folder>();
  if (folder->directory.Open(longPath) != 0) return nullptr;
  return folder;
}

bool ListFolder(const Folder& folder, const std::function<void(const DirectoryEntry&)>& visit) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileExW(folder.directory.Child(L"*").c_str(), FindExInfoBasic, &found,
                                   FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  // One entry serves the whole loop, so a visitor must copy what it keeps.
  DirectoryEntry entry;
  do {
    if (win::IsDotName(found.cFileName)) continue;
    entry.name.assign(reinterpret_cast<const char16_t*>(found.cFileName));
    // A link is never a directory.
    entry.isDirectory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                        (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    visit(entry);
  } while (FindNextFileW(search, &found));
  // Read before FindClose can change the last error; false here may follow visits already made for
  // a partial listing.
  const bool whole = GetLastError() == ERROR_NO_MORE_FILES;
  FindClose(search);
  return whole;
}

}  // namespace plat
