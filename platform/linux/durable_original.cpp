// Linux primitives of the durability protocols: the file a rewrite replaces, the write lease
// that keeps other writers out for the last checks and the rename, and the rename itself.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/durable/file_checks.h"
#include "platform/linux/deferred_close.h"
#include "platform/linux/durable_native.h"
#include "platform/linux/file_identity.h"
#include "platform/linux/metadata_copy.h"
#include "platform/linux/open_writers.h"
#include "platform/linux/rewrite_leftover.h"

namespace plat::durable {

struct Original::Native {
  OpenFile file;
  struct stat status {};
  Opening how = Opening::kLook;
  // A write lease on the file: the kernel grants it only while no other process has the file
  // open, so a writer still copying the file in never loses what it writes after our rename.
  bool leased = false;
  std::vector<std::string> attributes;  // its extended attributes before a write in place
  void Release() {
    if (leased) fcntl(static_cast<int>(file.handle()), F_SETLEASE, F_UNLCK);
    leased = false;
  }
  ~Native() { Release(); }
};

namespace {

int Fd(const OpenFile& file) { return static_cast<int>(file.handle()); }

// Asked once: the process never forks without replacing itself.
pid_t OwnProcessId() {
  static const pid_t pid = getpid();
  return pid;
}

// The file at the place's name is still the one that was read.
bool StillTheFileRead(const Place& place, const FileIdentity& expected) {
  struct stat now;
  return fstatat(place.native().fd, place.native().name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
         SameIdentity(host::IdentityOf(now), expected);
}

}  // namespace

RewriteResult Original::Open(const Place& place, Opening how, const FileIdentity& expected) {
  auto native = std::make_shared<Native>();
  native->how = how;
  const int access = how == Opening::kWriteInPlace ? O_RDWR : O_RDONLY;
  native->file = OpenFile(openat(place.native().fd, place.native().name.c_str(),
                                 access | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!native->file.IsOpen()) {
    return host::PathLeadsElsewhere(errno) ? RewriteResult::kChanged : RewriteResult::kFailed;
  }
  if (fstat(Fd(native->file), &native->status) != 0 || !S_ISREG(native->status.st_mode)) {
    return RewriteResult::kFailed;
  }
  if (!SameIdentity(host::IdentityOf(native->status), expected)) return RewriteResult::kChanged;
  native_ = std::move(native);
  return RewriteResult::kDone;
}

bool Original::Writable() const { return (native_->status.st_mode & 0222) != 0; }

const OpenFile& Original::file() const { return native_->file; }

RewriteResult Original::KeepOutOtherWriters(const Place& place, const FileIdentity& expected) {
  Native& native = *native_;
  native.leased = fcntl(Fd(native.file), F_SETLEASE, F_WRLCK) == 0;
  if (!native.leased) {
    // Only a file's owner (or a holder of CAP_LEASE) may take a lease, and not every file
    // system grants one: a writer that /proc shows holding the file stands in for a refusal.
    const bool busy = errno == EAGAIN || errno == EBUSY ||
                      host::AnotherProcessHasOpenForWriting(native.status.st_dev,
                                                            native.status.st_ino);
    if (busy) return RewriteResult::kBusy;
  }
  struct stat now;
  if (!StillTheFileRead(place, expected) ||
      (native.how == Opening::kWriteInPlace &&
       (fstat(Fd(native.file), &now) != 0 || !SameIdentity(host::IdentityOf(now), expected)))) {
    return RewriteResult::kChanged;
  }
  return RewriteResult::kDone;
}

void Original::NoteMetadata() { native_->attributes = host::ExtendedAttributeNames(Fd(native_->file)); }

void Original::NoteLostMetadata(MetadataNotKept* notKept) {
  host::NoteLostModeAndAttributes(Fd(native_->file), native_->status, native_->attributes, notKept);
}

void Original::LetGo() {
  native_->Release();
  // Ours was the last descriptor of the file replaced: its blocks are freed at its close.
  host::CloseLater(static_cast<int>(native_->file.Release()));
}

Ownership CreateOwnedAs(const Place& place, const Original& original, NewFile* file,
                        MetadataNotKept*) {
  // Owner and group first: a change of owner clears setuid, setgid and file capabilities. Only
  // root hands a file to another owner; anyone else may not make the site's file its own.
  const struct stat& st = original.native().status;
  const SystemError made = file->Create(place, Purpose::kRewrite);
  if (made == 0 && fchown(Fd(file->file()), st.st_uid, st.st_gid) == 0) return Ownership::kGiven;
  const int refusal = made != 0 ? static_cast<int>(made) : errno;
  file->Drop();
  return refusal == EACCES || refusal == EPERM || refusal == EINVAL ? Ownership::kNotOurs
                                                                    : Ownership::kFailed;
}

void CarryOverMetadata(const Original& original, const NewFile& file, MetadataNotKept* lost) {
  host::CarryOverModeAndAttributes(Fd(original.file()), original.native().status,
                                   Fd(file.file()), lost);
}

RewriteResult ReplaceOriginal(const Place& place, Original& original, const NewFile& file) {
  const int directory = place.native().fd;
  Original::Native& native = original.native();
  const std::string name = host::RewriteTemporaryName(OwnProcessId(), native.status.st_ino);
  char procPath[64];
  std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", Fd(file.file()));
  if (linkat(AT_FDCWD, procPath, directory, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    return RewriteResult::kFailed;
  }
  // The name lives only between these two calls; a Monitor killed between them leaves it, and
  // the next one's first walk of the directory removes it (platform/durable/leftovers.h).
  if (native.leased && fcntl(Fd(native.file), F_GETLEASE) != F_WRLCK) {
    // Another process began to open the file since the lease was granted: it waits for the
    // lease and would then write into the file replaced.
    unlinkat(directory, name.c_str(), 0);
    return RewriteResult::kBusy;
  }
  if (renameat(directory, name.c_str(), directory, place.native().name.c_str()) == 0) {
    return RewriteResult::kDone;
  }
  unlinkat(directory, name.c_str(), 0);
  return RewriteResult::kFailed;
}

}  // namespace plat::durable
