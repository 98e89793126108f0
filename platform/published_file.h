#pragma once
#include <string_view>

#include "platform/file_system.h"

// A small file other programs read while it is rewritten again and again (a metrics file that a
// collector running as another user picks up).
namespace plat {

// Puts `bytes` at `path`, readable by every user (on Linux mode 0644 whatever the umask): they
// go to a temporary file beside it (".<name>.new") that is then renamed over the old one, so a
// reader sees the old content or the new one, never a part. Nothing is flushed: the file is
// made again in a few seconds. `path` is in drive form or, on Linux, an absolute Linux path.
// kNotFound: its directory is missing, or the path is neither.
FileError PublishFile(std::u16string_view path, std::string_view bytes);

}  // namespace plat
