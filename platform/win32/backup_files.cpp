#include "platform/backup_files.h"

#include <windows.h>

#include <string>

#include "platform/win32/file_identity.h"
#include "platform/win32/pinned_path.h"
#include "platform/win32/private_security.h"

namespace plat {

BackupError MakePrivateDirectories(std::u16string_view path) {
  // Each level is entered from the one above it, held, and made there when missing, so no link
  // planted above can move a level elsewhere.
  win::PinnedDirectory root;
  std::u16string_view rest = path;
  if (rest.starts_with(u"\\\\?\\")) rest.remove_prefix(4);
  // `\\?\D:\a\b` is now `D:\a\b`: three characters open the root, leaving `a\b` to walk.
  if (rest.size() < 3) return BackupError::kOther;
  if (const DWORD error = root.Open(rest.substr(0, 3))) return win::BackupErrorOf(error);
  static const win::PrivateSecurity* const kPrivate = new win::PrivateSecurity;
  SECURITY_ATTRIBUTES fallback{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  // With the fallback's null descriptor, new directories get default access rights.
  const SECURITY_ATTRIBUTES* security = kPrivate->get() ? kPrivate->get() : &fallback;
  rest.remove_prefix(3);
  for (size_t at = 0; at < rest.size();) {
    size_t end = rest.find(u'\\', at);
    if (end == std::u16string_view::npos) end = rest.size();
    // Doubled or trailing backslashes give an empty piece, which is skipped.
    if (end > at) {
      const std::wstring name(reinterpret_cast<const wchar_t*>(rest.data() + at), end - at);
      if (const DWORD error = root.Enter(name, security)) return win::BackupErrorOf(error);
    }
    at = end + 1;
  }
  return BackupError::kNone;
}

}  // namespace plat
