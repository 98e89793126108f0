/*
 * Creates, fills and names files through one open handle. A new file goes from CreateUnnamed
 * through a writer such as WriteAllTo to GiveName; if its handle closes before that, the file is
 * gone. The deletion mark and the rename both act on the handle, which therefore needs DELETE
 * access.
 */
#include "platform/win32/unnamed_file.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace plat::win {

Handle CreateUnnamed(const PinnedDirectory& folder, std::wstring_view name, DWORD* error) {
  // Giving the file an owner needs WRITE_OWNER, which a folder that grants its users less than
  // full control denies on the new file: then it is made without, and keeps the creator's owner.
  constexpr DWORD kAccess = GENERIC_READ | GENERIC_WRITE | DELETE | READ_CONTROL | WRITE_DAC;
  const std::wstring path = folder.Child(name);
  Handle file(CreateFileW(path.c_str(), kAccess | WRITE_OWNER, 0, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid() && GetLastError() == ERROR_ACCESS_DENIED) {
    file.Reset(
        CreateFileW(path.c_str(), kAccess, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  }
  if (!file.valid()) {
    *error = GetLastError();
    return file;
  }
  if (!MarkForDeletion(file.get(), true)) {
    *error = GetLastError();
    // The error is saved above because these calls may overwrite it. The handle closes first: it
    // shares nothing, so DeleteFileW would fail while it is open.
    file.Reset();
    DeleteFileW(path.c_str());
    return file;
  }
  *error = 0;
  return file;
}

bool MarkForDeletion(HANDLE file, bool remove) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = remove ? TRUE : FALSE;
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) !=
         0;
}

DWORD RenameOpenFile(HANDLE file, const PinnedDirectory& folder, std::wstring_view name,
                     bool replace) {
  // The rename takes an NT path: "\??\X:\..." where the wide calls take "\\?\X:\...".
  std::wstring target = folder.Child(name);
  // Relies on Child returning a path that starts with `\\?\`; both prefixes are four characters
  // long, so the rest stays as it is.
  target.replace(0, 4, L"\\??\\");
  const size_t nameBytes = target.size() * sizeof(wchar_t);
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + nameBytes);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = replace ? TRUE : FALSE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(nameBytes);
  std::memcpy(info->FileName, target.data(), nameBytes);
  return SetFileInformationByHandle(file, FileRenameInfo, info, static_cast<DWORD>(buffer.size()))
             ? 0
             : GetLastError();
}

DWORD GiveName(HANDLE file, const PinnedDirectory& folder, std::wstring_view name, bool replace) {
  if (!MarkForDeletion(file, false)) return GetLastError();
  // The mark is off by now, or the file would vanish under its new name at the last close. A
  // process killed between the two steps leaves the temporary name behind.
  const DWORD error = RenameOpenFile(file, folder, name, replace);
  if (error != 0) MarkForDeletion(file, true);
  return error;
}

bool WriteAllTo(HANDLE file, std::string_view data) {
  while (!data.empty()) {
    // WriteFile takes a 32-bit length, so 2.5 GiB goes out as 1, 1 and 0.5 GiB when each write is
    // complete. After a failure, the earlier pieces stay in the file.
    const DWORD asked = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30));
    DWORD n = 0;
    if (!WriteFile(file, data.data(), asked, &n, nullptr) || n == 0) return false;
    data.remove_prefix(n);
  }
  return true;
}

}  // namespace plat::win
