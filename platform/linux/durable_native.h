#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <string_view>

#include "platform/durable/primitives.h"

// What the Linux primitives of platform/durable/ keep of a place and of the file a rewrite
// replaces.
namespace plat::durable {

// The one temporary name of a restore where the file system makes no unnamed file (and the name
// an unnamed one goes through to replace a file); it never ends in a script's extension, so the
// Monitor never takes it for a script.
inline constexpr char kRestoreTemporaryName[] = ".~qodFileRep-restore";

struct Place::Native {
  int fd = -1;  // the directory, an O_PATH descriptor for the *at calls
  bool owned = true;
  std::string name;  // host bytes
  bool identified = false;
  dev_t device = 0;
  ino_t inode = 0;
  Native() = default;
  Native(const Native&) = delete;
  Native& operator=(const Native&) = delete;
  ~Native() {
    if (owned && fd >= 0) close(fd);
  }
};

struct EntryName {
  std::string_view bytes;
};

// A directory open as `fd`, which stays its caller's to close.
inline Place PlaceOfDirectory(int fd) {
  auto native = std::make_shared<Place::Native>();
  native->fd = fd;
  native->owned = false;
  Place place;
  place.Adopt(std::move(native));
  return place;
}

}  // namespace plat::durable
