#pragma once
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/file_rewrite.h"

namespace plat::host {

// The names of the open file's extended attributes that this process may list.
std::vector<std::string> ExtendedAttributeNames(int fd);

// Gives `copy`, a new file of ours that already has the original's owner and group (a change of
// owner clears setuid, setgid and file capabilities, so it comes first), the permission bits,
// access control list and extended attributes of `original`, whose status is `st`; what `copy`
// has that the original lacks (an access list inherited from the directory's default list) is
// taken away. What it could not give or take is added to `notKept`.
void CarryOverModeAndAttributes(int original, const struct stat& st, int copy,
                                MetadataNotKept* notKept);

// After a write in place, where the system clears setuid, setgid and file capabilities for a
// writer without CAP_FSETID: adds to `notKept` what `fd` lost against the permission bits of
// `st` and the extended attribute names it had before.
void NoteLostModeAndAttributes(int fd, const struct stat& st,
                               const std::vector<std::string>& namesBefore,
                               MetadataNotKept* notKept);

}  // namespace plat::host
