// Windows primitives of the durability protocols: files made under a temporary name and marked
// for deletion at once, so the system removes them with a process killed at any moment, and
// named by a rename of the open file.
#include <aclapi.h>
#include <windows.h>

#include <atomic>
#include <string>

#include "platform/win32/coming_file.h"
#include "platform/win32/durable_native.h"
#include "platform/win32/private_security.h"
#include "platform/win32/unnamed_file.h"

namespace plat::durable {

struct NewFile::Native {};  // unused: a name is never shared

namespace {

std::wstring Numbered(std::wstring name, std::atomic<unsigned>& sequence) {
  return name + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++sequence);
}

// None has a dot, so no script extension matches one: "~qodFileRep-backup-<pid>-<n>",
// "~qodFileRep-restore-<pid>-<n>", and for a rewrite "~qodFileRep-<pid>-<file index of the
// original>-<n>".
std::wstring TemporaryName(Purpose purpose, uint64_t index) {
  static std::atomic<unsigned> copies{0}, rewrites{0}, restores{0};
  switch (purpose) {
    case Purpose::kCopy:
      return Numbered(std::wstring(kBackupTemporaryName,
                                   kBackupTemporaryName + sizeof kBackupTemporaryName - 1),
                      copies);
    case Purpose::kRestore:
      return Numbered(L"~qodFileRep-restore", restores);
    case Purpose::kRewrite:
      break;
  }
  return L"~qodFileRep-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(index) +
         L"-" + std::to_wstring(++rewrites);
}

// Windows replaces no file that is open, and a kept copy may be open as the source of a restore
// (undoing one puts today's copy back while that name takes the content it replaces). The old
// file is renamed aside first and dropped at its last close, so its readers go on reading it,
// as they do on Linux; should the new file not take the name, the old one gets it back.
DWORD NameOverOpenFile(HANDLE out, const win::PinnedDirectory& folder, const std::wstring& name) {
  DWORD error = 0;
  win::Handle old = win::OpenIn(folder, name, DELETE | FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                OPEN_EXISTING, 0, &error);
  if (!old.valid()) return error;
  if ((error = win::RenameOpenFile(old.get(), folder, TemporaryName(Purpose::kRestore, 0),
                                   false)) != 0) {
    return error;
  }
  if ((error = win::GiveName(out, folder, name, false)) != 0) {
    win::RenameOpenFile(old.get(), folder, name, false);
    return error;
  }
  win::MarkForDeletion(old.get(), true);
  return 0;
}

}  // namespace

SystemError NewFile::Create(const Place& place, Purpose purpose, uint64_t index) {
  Drop();
  DWORD error = 0;
  file_ = Adopt(win::CreateUnnamed(FolderOf(place), TemporaryName(purpose, index), &error));
  return error;
}

// Never asked for: every volume makes files marked for deletion.
SystemError NewFile::CreateUnderTemporaryName(const Place&, Purpose) { return ERROR_NOT_SUPPORTED; }

SystemError NewFile::GiveName(const Place& place, bool replace) {
  const win::PinnedDirectory& folder = FolderOf(place);
  const std::wstring& name = place.native().name;
  DWORD error = win::GiveName(HandleOf(file_), folder, name, replace);
  if (error == ERROR_ACCESS_DENIED && replace) error = NameOverOpenFile(HandleOf(file_), folder, name);
  return error;
}

// Closing the last handle of a file still marked for deletion removes it.
void NewFile::Drop() {
  native_.reset();
  file_.Close();
}

OpenFile CreateScratch(const Place& place, uint64_t index) {
  const std::wstring name = TemporaryName(Purpose::kRewrite, index);
  DWORD error = 0;
  win::Handle file = win::CreateUnnamed(FolderOf(place), name, &error);
  if (file.valid()) return Adopt(std::move(file));
  wchar_t temporary[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, temporary);
  if (length == 0 || length > MAX_PATH) return OpenFile();
  const std::wstring path = std::wstring(temporary, length) + name;
  return Adopt(win::Handle(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                       CREATE_NEW,
                                       FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
                                       nullptr)));
}

bool PrepareAccess(NewFile& file, const Place&, Audience audience) {
  // Else the folder's inheritable access list is the file's, as for any file made there; its
  // owner is the process, the only owner Windows gives a new file.
  if (audience != Audience::kOwnerOnly) return true;
  // Private to its owner: the protected list of the backup tree's folders, set on the file.
  static const win::PrivateSecurity* const kPrivate = new win::PrivateSecurity;
  PACL dacl = kPrivate->Dacl();
  return dacl == nullptr ||
         SetSecurityInfo(HandleOf(file.file()), SE_FILE_OBJECT,
                         DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                         nullptr, dacl, nullptr) == ERROR_SUCCESS;
}

bool FinishAccess(NewFile&, Audience) { return true; }

bool AnnounceComing(const BeforeNaming* before, const NewFile& file, const FileIdentity*) {
  return win::AnnounceComing(before, HandleOf(file.file()));
}

}  // namespace plat::durable
