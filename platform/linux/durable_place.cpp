// Linux primitives of the durability protocols: places, what their names hold, the source of a
// copy, and the leftovers of killed rewrites.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/durable_native.h"
#include "platform/linux/host_directory_listing.h"
#include "platform/linux/host_path.h"
#include "platform/linux/host_path_at.h"
#include "platform/linux/rewrite_leftover.h"

namespace plat::durable {
namespace {

class TemporaryEntries final : public host::DirectoryEntryVisitor {
 public:
  explicit TemporaryEntries(const std::function<void(const EntryName&)>& visit) : visit_(visit) {}
  void Entry(std::string_view name, bool isDirectory) override {
    if (!isDirectory && name.starts_with("~qodFileRep-")) visit_(EntryName{name});
  }

 private:
  const std::function<void(const EntryName&)>& visit_;
};

}  // namespace

SystemError Place::Open(std::u16string_view path) {
  auto native = std::make_shared<Native>();
  native->fd = host::OpenDriveParentWithoutLinks(path, &native->name);
  if (native->fd < 0) {
    native_.reset();
    return static_cast<SystemError>(errno);
  }
  native_ = std::move(native);
  return 0;
}

SystemError Place::Identify(uint64_t* device) {
  struct stat st;
  if (fstat(native_->fd, &st) != 0) return static_cast<SystemError>(errno);
  native_->identified = true;
  native_->device = st.st_dev;
  native_->inode = st.st_ino;
  *device = static_cast<uint64_t>(st.st_dev);
  return 0;
}

bool NamesNoEntry(const Place& place, Purpose purpose) {
  const std::string& name = place.native().name;
  return name == "." || (purpose == Purpose::kRestore && name == "..");
}

NameHolds WhatNameHolds(const Place& place, SystemError* error) {
  struct stat st;
  if (fstatat(place.native().fd, place.native().name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return NameHolds::kNothing;
    *error = static_cast<SystemError>(errno);
    return NameHolds::kFailed;
  }
  if (S_ISREG(st.st_mode)) return NameHolds::kFile;
  return S_ISDIR(st.st_mode) ? NameHolds::kDirectory : NameHolds::kOther;
}

bool IsOwnTemporaryName(const Place& place, Purpose purpose) {
  const std::string& name = place.native().name;
  // A copy's temporary name is used only where the file system makes no unnamed file, and
  // refused there (NewFile::CreateUnderTemporaryName).
  return purpose == Purpose::kRestore && name == kRestoreTemporaryName;
}

bool OnADrive(std::u16string_view path) {
  std::string host;
  return host::ResolveHostPath(path, &host);
}

SystemError OpenSource(std::u16string_view path, Source* source) {
  // One call: no level above it need be held.
  const int fd = host::OpenBelowDriveWithoutLinks(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return static_cast<SystemError>(errno);
  source->file = OpenFile(fd);
  return 0;
}

void ForEachTemporaryEntry(const Place& directory,
                           const std::function<void(const EntryName&)>& visit) {
  TemporaryEntries entries(visit);
  const int listing = openat(directory.native().fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  host::ListHostDirectoryAt(listing, entries);
  close(listing);
}

// Only a rewrite's name stays behind for good; its process, named in it, must have ended.
bool RemoveIfAbandoned(const Place& directory, const EntryName& name) {
  return host::RemoveRewriteLeftover(directory.native().fd, name.bytes);
}

LeftoverSweep WhenLeftoversAreSwept() { return LeftoverSweep::kWhenFirstWatched; }

}  // namespace plat::durable
