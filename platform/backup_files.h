#pragma once
#include <string_view>

#include "platform/file_system.h"

// The backup tree's directories and copies. Paths are drive-form long paths. No call here
// follows a symbolic link: a link in the backup tree never redirects a copy.
namespace plat {

// CopyFileW(fail if exists): copies the regular file to `target`, which must not exist yet; the copy is private to the
// owner (0600) and flushed to disk before this returns.
bool CopyToNewPrivateFile(std::u16string_view source, std::u16string_view target);

// CreateDirectoryW: one directory private to its owner (0700).
FileError MakePrivateDirectory(std::u16string_view path);

}  // namespace plat
