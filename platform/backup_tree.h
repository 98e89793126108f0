#pragma once
#include <atomic>
#include <string>
#include <string_view>
#include <vector>

// Walking and pruning the backup tree. Paths are drive-form long paths; below the drive root no
// link is ever followed, so a link planted in the tree can neither list nor remove anything
// outside it.
namespace plat {

// The names of the real directories (a link to one is none) in the directory `path` names.
// False when that directory cannot be opened or read (a link on the way included).
bool ListRealDirectories(std::u16string_view path, std::vector<std::u16string>* names);

// Removes the directory `path` names with everything in it. A link met anywhere is removed as
// a link, never entered; a mount point (on Windows a junction to a volume is a link) is left
// with all it holds. False when something could not be removed (what could, is gone), or when
// `stop` was set: it is looked at before each entry, so a stopping program need not wait.
bool RemoveTreeWithoutLinks(std::u16string_view path, const std::atomic<bool>* stop = nullptr);

}  // namespace plat
