#pragma once
#include "platform/folder_files.h"
#include "platform/linux/descriptor.h"

namespace plat {

// An open directory, read with getdents64 and used for openat.
struct Folder {
  explicit Folder(int fd) : descriptor(fd) {}
  host::Descriptor descriptor;
};

}  // namespace plat
