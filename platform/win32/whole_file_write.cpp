#include "platform/whole_file_write.h"

#include <aclapi.h>
#include <windows.h>

#include <atomic>
#include <string>

#include "platform/win32/coming_file.h"
#include "platform/win32/file_identity.h"
#include "platform/win32/handle.h"
#include "platform/win32/pinned_path.h"
#include "platform/win32/private_security.h"
#include "platform/win32/sparse_copy.h"
#include "platform/win32/unnamed_file.h"

namespace plat {
namespace {

// The name a file waits under; it never ends in a script's extension, so the Monitor never
// takes it for a script.
constexpr wchar_t kTemporaryPrefix[] = L"~qodFileRep-restore";

std::wstring TemporaryName() {
  static std::atomic<unsigned> sequence{0};
  return std::wstring(kTemporaryPrefix) + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
         std::to_wstring(++sequence);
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
  if ((error = win::RenameOpenFile(old.get(), folder, TemporaryName(), false)) != 0) return error;
  if ((error = win::GiveName(out, folder, name, false)) != 0) {
    win::RenameOpenFile(old.get(), folder, name, false);
    return error;
  }
  win::MarkForDeletion(old.get(), true);
  return 0;
}

NewFileResult Write(std::u16string_view path, const HeldFile& source, bool replace,
                    const BeforeNaming* before) {
  win::PinnedDirectory folder;
  std::wstring name;
  if (folder.OpenParent(path, &name) != 0 || name.starts_with(kTemporaryPrefix)) {
    return NewFileResult::kFailed;
  }
  DWORD error = 0;
  win::Handle there =
      win::OpenIn(folder, name, FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING, 0, &error);
  if (there.valid()) {
    if (!replace) return NewFileResult::kExists;
    win::HandleFacts facts;
    if (!win::FactsOf(there.get(), &facts) || (facts.IsDirectory() && !facts.IsLink())) {
      return NewFileResult::kFailed;
    }
  }
  there.Reset();
  win::Handle out = win::CreateUnnamed(folder, TemporaryName(), &error);
  if (!out.valid()) return NewFileResult::kFailed;
  if (replace) {
    // Private to its owner: the protected list of the backup tree's folders, set on the file.
    static const win::PrivateSecurity* const kPrivate = new win::PrivateSecurity;
    if (PACL dacl = kPrivate->Dacl()) {
      if (SetSecurityInfo(out.get(), SE_FILE_OBJECT,
                          DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                          nullptr, dacl, nullptr) != ERROR_SUCCESS) {
        return NewFileResult::kFailed;
      }
    }
  }
  // Else the folder's inheritable access list is the file's, as for any file made there; its
  // owner is the process, the only owner Windows gives a new file.
  const HANDLE in = reinterpret_cast<HANDLE>(source.handle());
  if (win::CopyKeepingHoles(out.get(), in, source.identity().size) != 0 || !source.Unchanged() ||
      !FlushFileBuffers(out.get()) || !win::AnnounceComing(before, out.get())) {
    return NewFileResult::kFailed;
  }
  error = win::GiveName(out.get(), folder, name, replace);
  if (error == ERROR_ACCESS_DENIED && replace) error = NameOverOpenFile(out.get(), folder, name);
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return NewFileResult::kExists;
  if (error != 0) return NewFileResult::kFailed;
  FlushFileBuffers(out.get());  // forces the journal that holds the new name
  return NewFileResult::kDone;
}

}  // namespace

NewFileResult CreateFileFrom(std::u16string_view path, const HeldFile& source,
                             const BeforeNaming* before) {
  return Write(path, source, /*replace=*/false, before);
}

NewFileResult ReplaceWithPrivateCopy(std::u16string_view path, const HeldFile& source) {
  return Write(path, source, /*replace=*/true, nullptr);
}

}  // namespace plat
