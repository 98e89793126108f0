#pragma once
#include "platform/folder_files.h"
#include "platform/win32/pinned_path.h"

namespace plat {

// A directory reached without a link, its levels held so that its path keeps naming it.
struct Folder {
  win::PinnedDirectory directory;
};

}  // namespace plat
