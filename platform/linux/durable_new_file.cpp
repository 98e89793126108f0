// Linux primitives of the durability protocols: files made under no name (O_TMPFILE) and
// linked into place once whole, with the temporary-name fallback of file systems that make
// none.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/linux/durable_native.h"
#include "platform/linux/file_identity.h"
#include "platform/linux/metadata_copy.h"

namespace plat::durable {

// A temporary name in use: the directory it lies in (a descriptor of its own) and the name.
struct NewFile::Native {
  int directory = -1;
  const char* name = nullptr;
  Native() = default;
  Native(const Native&) = delete;
  Native& operator=(const Native&) = delete;
  ~Native() {
    if (directory >= 0) close(directory);
  }
};

namespace {

// The path through which a file open under no name is linked to one.
class ProcPath {
 public:
  explicit ProcPath(const OpenFile& file) {
    std::snprintf(text_, sizeof text_, "/proc/self/fd/%d", static_cast<int>(file.handle()));
  }
  const char* c_str() const { return text_; }

 private:
  char text_[64];
};

const char* TemporaryNameOf(Purpose purpose) {
  return purpose == Purpose::kCopy ? kBackupTemporaryName : kRestoreTemporaryName;
}

std::shared_ptr<NewFile::Native> UsingName(const Place& place, const char* name) {
  auto native = std::make_shared<NewFile::Native>();
  native->directory = fcntl(place.native().fd, F_DUPFD_CLOEXEC, 0);
  native->name = name;
  return native;
}

int Fd(const OpenFile& file) { return static_cast<int>(file.handle()); }

}  // namespace

SystemError NewFile::Create(const Place& place, Purpose, uint64_t) {
  Drop();
  const int fd = openat(place.native().fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return static_cast<SystemError>(errno);
  file_ = OpenFile(fd);
  return 0;
}

SystemError NewFile::CreateUnderTemporaryName(const Place& place, Purpose purpose) {
  Drop();
  const int directory = place.native().fd;
  const char* name = TemporaryNameOf(purpose);
  if (place.native().name == name) return ENOTDIR;  // the name asked for: in the way
  // One Monitor, one write through this name at a time: a file under it is a write that was
  // cut short. A copy stops where it cannot go; a restore finds out at the create.
  if (unlinkat(directory, name, 0) != 0 && errno != ENOENT && purpose == Purpose::kCopy) {
    return static_cast<SystemError>(errno == EISDIR ? ENOTDIR : errno);
  }
  const int fd = openat(directory, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return static_cast<SystemError>(errno);
  file_ = OpenFile(fd);
  native_ = UsingName(place, name);
  return 0;
}

SystemError NewFile::GiveName(const Place& place, bool replace) {
  const int directory = place.native().fd;
  const char* name = place.native().name.c_str();
  if (native_ == nullptr) {
    if (!replace) {
      return linkat(AT_FDCWD, ProcPath(file_).c_str(), directory, name, AT_SYMLINK_FOLLOW) == 0
                 ? 0
                 : static_cast<SystemError>(errno);
    }
    // A link never replaces a name: the file takes the temporary name first, and that one is
    // renamed over the name.
    unlinkat(directory, kRestoreTemporaryName, 0);
    if (linkat(AT_FDCWD, ProcPath(file_).c_str(), directory, kRestoreTemporaryName,
               AT_SYMLINK_FOLLOW) != 0) {
      // What holds the temporary name says nothing of the name asked for.
      return static_cast<SystemError>(errno == EEXIST ? EBUSY : errno);
    }
    native_ = UsingName(place, kRestoreTemporaryName);
  }
  const char* from = native_->name;
  int done = replace ? renameat(directory, from, directory, name)
                     : renameat2(directory, from, directory, name, RENAME_NOREPLACE);
  // A file system without the no-replace rename still refuses to link over a name.
  if (done != 0 && !replace && errno == EINVAL) done = linkat(directory, from, directory, name, 0);
  const SystemError error = done == 0 ? 0 : static_cast<SystemError>(errno);
  unlinkat(directory, from, 0);
  native_.reset();
  return error;
}

void NewFile::Drop() {
  if (native_ != nullptr) unlinkat(native_->directory, native_->name, 0);
  native_.reset();
  file_.Close();
}

OpenFile CreateScratch(const Place& place, uint64_t) {
  int fd = openat(place.native().fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) fd = open(P_tmpdir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  return OpenFile(fd);
}

bool PrepareAccess(NewFile& file, const Place& place, Audience audience) {
  if (audience != Audience::kLikeItsDirectory) return true;
  // Owner first: a change of owner would clear the mode's special bits.
  struct stat parent;
  if (fstat(place.native().fd, &parent) != 0) return false;
  return fchown(Fd(file.file()), parent.st_uid, parent.st_gid) == 0 || errno == EPERM ||
         errno == EINVAL;
}

bool FinishAccess(NewFile& file, Audience audience) {
  return fchmod(Fd(file.file()), audience == Audience::kOwnerOnly ? 0600 : 0644) == 0;
}

bool AnnounceComing(const BeforeNaming* before, const NewFile& file,
                    const FileIdentity* replaced) {
  if (before == nullptr || !*before) return true;
  // Naming moves only the status-change time; the modification time stays.
  struct stat coming;
  if (fstat(Fd(file.file()), &coming) != 0) return false;
  const uint64_t device = replaced != nullptr ? replaced->device : static_cast<uint64_t>(coming.st_dev);
  return (*before)({device, static_cast<uint64_t>(coming.st_ino),
                    static_cast<uint64_t>(coming.st_size), host::IdentityOf(coming).modifiedNs});
}

}  // namespace plat::durable
