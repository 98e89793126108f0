/*
 * Walks a drive path one directory at a time and keeps a handle on each level. Open and OpenParent
 * both go through Walk, which splits the path and hands each name to Enter; Enter opens it with
 * OpenIn, checks what it got and only then adds it. The path text and the list of handles grow and
 * shrink together.
 */
#include "platform/win32/pinned_path.h"

#include "platform/win32/file_identity.h"

namespace plat::win {
namespace {

// Share modes are checked only for handles with data or delete access: listing access makes the
// missing FILE_SHARE_DELETE count.
constexpr DWORD kLevelAccess = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr DWORD kLevelShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

}  // namespace

// An error from Enter leaves the levels above it held and in the path until Close or the next
// walk.
DWORD PinnedDirectory::Walk(std::u16string_view path, bool parent, std::wstring* name) {
  Close();
  std::u16string_view rest = path;
  if (rest.starts_with(u"\\\\?\\")) rest.remove_prefix(4);
  if (rest.size() < 3 || rest[1] != u':' || rest[2] != u'\\' ||
      !((rest[0] >= u'A' && rest[0] <= u'Z') || (rest[0] >= u'a' && rest[0] <= u'z'))) {
    return ERROR_BAD_PATHNAME;
  }
  path_ = L"\\\\?\\";
  path_.push_back(static_cast<wchar_t>(rest[0]));
  path_.append(L":\\");
  rest.remove_prefix(3);
  // All names are collected before any is opened, so a dot name fails the walk with no level held.
  // Empty names from doubled or trailing backslashes are dropped: "C:\a\\b\" gives a and b, and
  // with `parent` set b goes to `*name` and only a is entered.
  std::vector<std::wstring> names;
  for (size_t at = 0; at < rest.size();) {
    size_t end = rest.find(u'\\', at);
    if (end == std::u16string_view::npos) end = rest.size();
    if (end > at) {
      std::wstring one(reinterpret_cast<const wchar_t*>(rest.data() + at), end - at);
      if (IsDotName(one)) return ERROR_INVALID_NAME;
      names.push_back(std::move(one));
    }
    at = end + 1;
  }
  if (parent) {
    if (names.empty()) return ERROR_INVALID_NAME;
    *name = std::move(names.back());
    names.pop_back();
  }
  for (const std::wstring& level : names) {
    if (const DWORD error = Enter(level)) return error;
  }
  return 0;
}

DWORD PinnedDirectory::Open(std::u16string_view path) { return Walk(path, false, nullptr); }

DWORD PinnedDirectory::OpenParent(std::u16string_view path, std::wstring* name) {
  return Walk(path, true, name);
}

DWORD PinnedDirectory::Enter(std::wstring_view name, const SECURITY_ATTRIBUTES* create) {
  if (name.empty() || IsDotName(name) || name.find(L'\\') != std::wstring_view::npos) {
    return ERROR_INVALID_NAME;
  }
  DWORD error = 0;
  Handle level = OpenIn(*this, name, kLevelAccess, kLevelShare, OPEN_EXISTING, 0, &error);
  if (!level.valid() && create != nullptr && error == ERROR_FILE_NOT_FOUND) {
    // Made in the directory just pinned, so no link planted above can move it elsewhere.
    if (!CreateDirectoryW(Child(name).c_str(), const_cast<SECURITY_ATTRIBUTES*>(create)) &&
        GetLastError() != ERROR_ALREADY_EXISTS) {
      return GetLastError();
    }
    // Whether made here or by someone else in the meantime, the directory is opened again and
    // passes the same checks below.
    level = OpenIn(*this, name, kLevelAccess, kLevelShare, OPEN_EXISTING, 0, &error);
  }
  if (!level.valid()) return error == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : error;
  HandleFacts facts;
  if (!FactsOf(level.get(), &facts)) return GetLastError() ? GetLastError() : ERROR_GEN_FAILURE;
  if (!facts.IsDirectory() || facts.IsLink()) return kLinkOnTheWay;
  // Reached only after every check, so a failed Enter changes neither the handles nor the path.
  levels_.push_back(std::move(level));
  path_.append(name).push_back(L'\\');
  return 0;
}

void PinnedDirectory::Leave() {
  if (levels_.empty()) return;
  levels_.pop_back();
  path_.pop_back();
  // With the final backslash gone, cutting after the last one left removes the name: "\\?\C:\a\b\"
  // becomes "\\?\C:\a\".
  path_.resize(path_.find_last_of(L'\\') + 1);
}

Handle OpenIn(const PinnedDirectory& folder, std::wstring_view name, DWORD access, DWORD share,
              DWORD disposition, DWORD flags, DWORD* error) {
  Handle handle(CreateFileW(folder.Child(name).c_str(), access, share, nullptr, disposition,
                            flags | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                            nullptr));
  *error = handle.valid() ? 0 : GetLastError();
  return handle;
}

}  // namespace plat::win
