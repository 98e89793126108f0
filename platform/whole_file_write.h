#pragma once
#include <string_view>

#include "platform/held_file.h"

// Whole files copied from a held one, for putting a kept copy back. Paths are drive-form long
// paths; below the drive root no link is followed. Each file is written under no name (or a
// temporary one), flushed, and only then given its name, so a reader sees the old file or the
// whole new one, never a part. A source written to meanwhile gives no file (kFailed).
namespace plat {

enum class NewFileResult {
  kDone,
  kExists,  // the name is taken: nothing written
  kFailed,  // no permission, disk full, a link on the way...: nothing written
};

// Makes the file `path` names, which must not exist yet, with the content of `source`: owner
// and group those of the directory it goes into (where the process may give them), permissions
// 0644. `before`, when given, hears what the file is about to be.
NewFileResult CreateFileFrom(std::u16string_view path, const HeldFile& source,
                             const BeforeNaming* before = nullptr);

// Puts the content of `source` at `path` as a file private to its owner (0600), replacing the
// file of that name (a link there is replaced, never followed). The directory must exist.
NewFileResult ReplaceWithPrivateCopy(std::u16string_view path, const HeldFile& source);

}  // namespace plat
