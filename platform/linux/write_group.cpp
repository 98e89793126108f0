#include "platform/write_group.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <time.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/deferred_close.h"
#include "platform/linux/descriptor.h"
#include "platform/linux/file_identity.h"
#include "platform/linux/group_flush.h"
#include "platform/linux/host_path.h"
#include "platform/linux/host_path_at.h"
#include "platform/linux/metadata_copy.h"
#include "platform/linux/open_writers.h"
#include "platform/linux/rewrite_leftover.h"
#include "platform/linux/sparse_copy.h"

namespace plat {
namespace {

using host::BackupErrorOf;
using host::Descriptor;
using host::IdentityOf;
using host::PathLeadsElsewhere;
using host::SameIdentity;

// Descriptors a file of the group holds at most: the copy's directory and nameless file, the
// rewrite's directory and nameless file.
constexpr size_t kDescriptorsPerFile = 4;
// Left to the rest of the process (watches, logs, the clean command's pipes).
constexpr rlim_t kDescriptorsKept = 256;
constexpr size_t kMostFiles = 256;

// Asked once: the process never forks without replacing itself.
pid_t OwnProcessId() {
  static const pid_t pid = getpid();
  return pid;
}

bool Unchanged(const struct stat& st, const FileIdentity& expected) {
  const FileIdentity now = IdentityOf(st);
  return S_ISREG(st.st_mode) && SameIdentity(now, expected) && now.changedNs == expected.changedNs;
}

// Whether the source is still exactly the file that was read, so the copy holds one version of
// it and never a mix of two.
BackupError CheckSource(int in, const FileIdentity& expected) {
  struct stat st;
  if (fstat(in, &st) != 0) return BackupErrorOf(errno);
  return Unchanged(st, expected) ? BackupError::kNone : BackupError::kChanged;
}

BackupError Fill(int out, int in, uint64_t size) {
  const int error = host::CopyKeepingHoles(out, in, size);
  if (error == host::kSourceShrank) return BackupError::kChanged;
  return error == 0 ? BackupError::kNone : BackupErrorOf(error);
}

// A name that is already there keeps what it holds: a regular file is the whole copy of an
// earlier call, anything else is in the way.
BackupError ErrorOfNaming(int directory, const std::string& name, int error) {
  if (error != EEXIST) return BackupErrorOf(error);
  struct stat st;
  return fstatat(directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)
             ? BackupError::kExists
             : BackupError::kInTheWay;
}

// For file systems without nameless files: a temporary name, flushed and renamed into place
// only where nothing has the name yet.
BackupError CopyThroughTemporaryName(int directory, int in, const FileIdentity& expected,
                                     const std::string& name) {
  if (name == kBackupTemporaryName) return BackupError::kInTheWay;
  // One Monitor, one copy through this name at a time: a file under it is a copy that was cut
  // short.
  if (unlinkat(directory, kBackupTemporaryName, 0) != 0 && errno != ENOENT) {
    return BackupErrorOf(errno == EISDIR ? ENOTDIR : errno);
  }
  Descriptor out(openat(directory, kBackupTemporaryName,
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.fd() < 0) return BackupErrorOf(errno);
  BackupError error = Fill(out.fd(), in, expected.size);
  if (error == BackupError::kNone && fsync(out.fd()) != 0) error = BackupErrorOf(errno);
  if (error == BackupError::kNone) error = CheckSource(in, expected);
  if (error == BackupError::kNone &&
      renameat2(directory, kBackupTemporaryName, directory, name.c_str(), RENAME_NOREPLACE) != 0) {
    // A file system without the no-replace rename still refuses to link over a name.
    int failure = errno;
    if (failure == EINVAL && linkat(directory, kBackupTemporaryName, directory, name.c_str(), 0) == 0) {
      failure = 0;
    }
    if (failure != 0) error = ErrorOfNaming(directory, name, failure);
  }
  unlinkat(directory, kBackupTemporaryName, 0);
  return error;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool WriteAllAt(int fd, std::string_view data) {
  for (off_t at = 0; !data.empty();) {
    const ssize_t n = pwrite(fd, data.data(), data.size(), at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
    at += n;
  }
  return true;
}

bool ReadAllAt(int fd, size_t size, std::string* bytes) {
  bytes->assign(size, '\0');
  for (size_t got = 0; got < size;) {
    const ssize_t n = pread(fd, bytes->data() + got, size - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

// Holds a write lease on the original for the last check and the rename: the kernel grants it
// only while no other process has the file open, so a writer still copying the file in never
// loses what it writes after our rename.
class WriteLease {
 public:
  WriteLease(int fd, const struct stat& st) : fd_(fd) {
    held_ = fcntl(fd_, F_SETLEASE, F_WRLCK) == 0;
    if (held_) {
      busy_ = false;
    } else if (errno == EAGAIN || errno == EBUSY) {
      busy_ = true;
    } else {
      // Only a file's owner (or a holder of CAP_LEASE) may take a lease, and not every file
      // system grants one: a writer that /proc shows holding the file stands in for a refusal.
      busy_ = host::AnotherProcessHasOpenForWriting(st.st_dev, st.st_ino);
    }
  }
  ~WriteLease() { Release(); }
  void Release() {
    if (held_) fcntl(fd_, F_SETLEASE, F_UNLCK);
    held_ = false;
  }
  bool busy() const { return busy_; }
  // A lease held is being broken: another process is opening the file and waits for us.
  bool broken() const { return held_ && fcntl(fd_, F_GETLEASE) != F_WRLCK; }

 private:
  int fd_;
  bool held_;
  bool busy_;
};

// The file at `target` in `directory` is still the one that was read.
bool StillTheFileRead(int directory, const std::string& target, const FileIdentity& expected) {
  struct stat now;
  return fstatat(directory, target.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
         SameIdentity(IdentityOf(now), expected);
}

// Tells `before` what the new content open as `fd` is about to be under its name: its
// modification time stays through the link and the rename, which move only its status-change
// time.
bool Announce(const BeforeNaming* before, dev_t device, int fd) {
  if (before == nullptr || !*before) return true;
  struct stat coming;
  return fstat(fd, &coming) == 0 &&
         (*before)({static_cast<uint64_t>(device), static_cast<uint64_t>(coming.st_ino),
                    static_cast<uint64_t>(coming.st_size), IdentityOf(coming).modifiedNs});
}

// The new content of a rewrite: bytes in memory, or a held file copied in the kernel.
struct NewContent {
  std::string_view bytes;
  const HeldFile* source = nullptr;
  uint64_t size() const { return source != nullptr ? source->identity().size : bytes.size(); }
};

// Writes the content into `fd` from its start and cuts the file at its end.
bool WriteContent(int fd, const NewContent& content) {
  if (content.source == nullptr) {
    return WriteAllAt(fd, content.bytes) &&
           ftruncate(fd, static_cast<off_t>(content.bytes.size())) == 0;
  }
  return ftruncate(fd, 0) == 0 &&
         host::CopyKeepingHoles(fd, static_cast<int>(content.source->handle()), content.size()) == 0 &&
         content.source->Unchanged();
}

// Neither time of a file written from now on lies before this. Whole seconds, for the file
// systems that keep no finer times.
int64_t FileTimeFloorNs() {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000;
}

// What a rewrite in place puts back should its write fail. A file the Monitor cleans is held
// in memory; a copied content may be as large as a file gets, so the old one waits in a
// nameless file beside it, or in the temporary directory where that one may not be written.
class OldContent {
 public:
  bool Keep(int directory, int file, uint64_t size, bool inMemory) {
    size_ = size;
    if (inMemory) return ReadAllAt(file, static_cast<size_t>(size), &bytes_);
    saved_.Reset(openat(directory, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (saved_.fd() < 0) saved_.Reset(open(P_tmpdir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    return saved_.fd() >= 0 && host::CopyKeepingHoles(saved_.fd(), file, size) == 0;
  }
  void PutBack(int file) const {
    const bool written = saved_.fd() < 0 ? WriteAllAt(file, bytes_)
                                         : ftruncate(file, 0) == 0 &&
                                               host::CopyKeepingHoles(file, saved_.fd(), size_) == 0;
    if (written && ftruncate(file, static_cast<off_t>(size_)) == 0) fsync(file);
  }

 private:
  uint64_t size_ = 0;
  std::string bytes_;
  Descriptor saved_;
};

// A file whose owner or group this process may not give is rewritten through a descriptor of
// its own, so it never changes hands. The write is not atomic: the content is read once more
// first, under the same checks, and put back should the write fail.
RewriteResult RewriteInPlace(int directory, const std::string& target, const NewContent& content,
                             const FileIdentity& expected, MetadataNotKept* notKept,
                             const BeforeNaming* before) {
  Descriptor file(openat(directory, target.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (file.fd() < 0) {
    return PathLeadsElsewhere(errno) ? RewriteResult::kChanged : RewriteResult::kFailed;
  }
  struct stat st;
  if (fstat(file.fd(), &st) != 0 || !S_ISREG(st.st_mode)) return RewriteResult::kFailed;
  if (!SameIdentity(IdentityOf(st), expected)) return RewriteResult::kChanged;
  OldContent old;
  if (!old.Keep(directory, file.fd(), static_cast<uint64_t>(st.st_size), content.source == nullptr)) {
    return RewriteResult::kFailed;
  }
  const std::vector<std::string> names = host::ExtendedAttributeNames(file.fd());
  WriteLease lease(file.fd(), st);
  if (lease.busy()) return RewriteResult::kBusy;
  struct stat now;
  if (!StillTheFileRead(directory, target, expected) || fstat(file.fd(), &now) != 0 ||
      !SameIdentity(IdentityOf(now), expected)) {
    return RewriteResult::kChanged;
  }
  if (before != nullptr && *before &&
      !(*before)({static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                  content.size(), FileTimeFloorNs()})) {
    return RewriteResult::kFailed;
  }
  if (!WriteContent(file.fd(), content) || fsync(file.fd()) != 0) {
    old.PutBack(file.fd());
    return RewriteResult::kFailed;
  }
  host::NoteLostModeAndAttributes(file.fd(), st, names, notKept);
  return RewriteResult::kDone;
}

struct StagedCopy {
  Descriptor directory;  // where the name goes, reached without a link
  struct stat place {};  // of the directory
  std::string name;
  Descriptor data;       // the nameless copy, until it is named
  bool named = false;
  BackupError result = BackupError::kNone;
};

struct StagedRewrite {
  Descriptor directory;  // every step works in this one directory
  std::string target;
  Descriptor data;       // the nameless new content
  FileIdentity expected;
  MetadataNotKept lost;
  int flushError = 0;
  bool inPlace = false;
  std::string content;   // kept only for a rewrite in place, which writes at the commit
  const HeldFile* source = nullptr;  // the same, for a content copied from a held file
  bool finished = false;
};

}  // namespace

struct WriteGroup::Staged {
  // Files are staged side by side: the lists grow under this lock. Entries never move: each
  // holds its descriptors until it is finished.
  std::mutex lock;
  std::deque<StagedCopy> copies;
  std::deque<StagedRewrite> rewrites;
};

WriteGroup::WriteGroup() : staged_(std::make_unique<Staged>()) {}
WriteGroup::~WriteGroup() = default;

size_t WriteGroup::MaxFiles() {
  // Asked once: the limit is the process's own, set at its start, and every round asks.
  static const size_t most = [] {
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur <= kDescriptorsKept) return size_t{1};
    const rlim_t room = (limit.rlim_cur - kDescriptorsKept) / kDescriptorsPerFile;
    return std::clamp<size_t>(static_cast<size_t>(std::min<rlim_t>(room, kMostFiles)), 1,
                              kMostFiles);
  }();
  return most;
}

BackupError WriteGroup::StageCopy(std::u16string_view source, const FileIdentity& expected,
                                  std::u16string_view target, size_t* id) {
  std::string from;
  if (!host::ResolveHostPath(source, &from)) return BackupError::kOther;
  // The target lies in the backup tree, where a link at any level could redirect the copy.
  std::string name;
  Descriptor directory(host::OpenDriveParentWithoutLinks(target, &name));
  if (directory.fd() < 0) return BackupErrorOf(errno);
  if (name == ".") return BackupError::kOther;
  struct stat st;
  if (fstatat(directory.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    return ErrorOfNaming(directory.fd(), name, EEXIST);
  }
  if (errno != ENOENT) return BackupErrorOf(errno);

  // The file read, never one a link on the way leads to; the identity checks catch a file
  // replaced since. Closed before any rewrite, whose lease our own opener would refuse.
  Descriptor in(host::OpenBelowDriveWithoutLinks(source, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (in.fd() < 0) {
    const int error = errno;
    return PathLeadsElsewhere(error) ? BackupError::kChanged : BackupErrorOf(error);
  }
  BackupError error = CheckSource(in.fd(), expected);
  if (error != BackupError::kNone) return error;

  Descriptor out(openat(directory.fd(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  bool named = false;
  if (out.fd() >= 0) {
    error = Fill(out.fd(), in.fd(), expected.size);
    if (error == BackupError::kNone) error = CheckSource(in.fd(), expected);
  } else if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
    // Copies staged side by side would share the temporary name of a directory.
    static std::mutex& oneAtATime = *new std::mutex;
    std::lock_guard<std::mutex> hold(oneAtATime);
    error = CopyThroughTemporaryName(directory.fd(), in.fd(), expected, name);
    named = error == BackupError::kNone;
  } else {
    error = BackupErrorOf(errno);
  }
  if (error != BackupError::kNone) return error;
  // Its file system and identity tell the flush which disk and which folder, without a look
  // of the group's own.
  struct stat place;
  if (fstat(directory.fd(), &place) != 0) return BackupErrorOf(errno);
  std::lock_guard<std::mutex> hold(staged_->lock);
  StagedCopy& copy = staged_->copies.emplace_back();
  copy.place = place;
  copy.directory.Reset(directory.Release());
  copy.name = std::move(name);
  copy.data.Reset(out.Release());
  copy.named = named;
  *id = staged_->copies.size() - 1;
  return BackupError::kNone;
}

namespace {

// The first half of a rewrite, for either kind of content.
RewriteResult PrepareRewrite(std::u16string_view path, const NewContent& content,
                             const FileIdentity& expected, StagedRewrite* staged) {
  // Every step works in this one directory, reached without a link, so the temporary name
  // costs no path length and the rename lands where the checks looked, however long the path
  // above it is and whatever is renamed above it meanwhile.
  Descriptor directory(host::OpenDriveParentWithoutLinks(path, &staged->target));
  if (directory.fd() < 0) {
    return PathLeadsElsewhere(errno) ? RewriteResult::kChanged : RewriteResult::kFailed;
  }
  Descriptor original(openat(directory.fd(), staged->target.c_str(),
                             O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (original.fd() < 0) {
    return PathLeadsElsewhere(errno) ? RewriteResult::kChanged : RewriteResult::kFailed;
  }
  struct stat st;
  if (fstat(original.fd(), &st) != 0 || !S_ISREG(st.st_mode)) return RewriteResult::kFailed;
  if (!SameIdentity(IdentityOf(st), expected)) return RewriteResult::kChanged;
  // A file nobody may write stays as it is, also for a privileged Monitor.
  if ((st.st_mode & 0222) == 0) return RewriteResult::kFailed;

  // The new content has no name until it is complete: a Monitor killed before the rename
  // leaves nothing behind.
  Descriptor temp(openat(directory.fd(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  // Owner and group first: a change of owner clears setuid, setgid and file capabilities. Only
  // root hands a file to another owner; anyone else may not make the site's file its own.
  // A directory this process may not write is no reason to leave a file it may write.
  const bool given = temp.fd() >= 0 && fchown(temp.fd(), st.st_uid, st.st_gid) == 0;
  const int refusal = errno;
  if (!given) {
    if (refusal != EACCES && refusal != EPERM && refusal != EINVAL) return RewriteResult::kFailed;
    staged->inPlace = true;
    staged->content.assign(content.bytes);
    staged->source = content.source;
  } else {
    const bool written = content.source == nullptr ? WriteAll(temp.fd(), content.bytes)
                                                   : WriteContent(temp.fd(), content);
    if (!written) return RewriteResult::kFailed;
    host::CarryOverModeAndAttributes(original.fd(), st, temp.fd(), &staged->lost);
    staged->data.Reset(temp.Release());
  }
  staged->directory.Reset(directory.Release());
  staged->expected = expected;
  return RewriteResult::kDone;
}

}  // namespace

RewriteResult WriteGroup::StageRewrite(std::u16string_view path, std::string_view data,
                                       const FileIdentity& expected, size_t* id) {
  return Stage(path, data, nullptr, expected, id);
}

RewriteResult WriteGroup::StageRewrite(std::u16string_view path, const HeldFile& source,
                                       const FileIdentity& expected, size_t* id) {
  return Stage(path, {}, &source, expected, id);
}

RewriteResult WriteGroup::Stage(std::u16string_view path, std::string_view data,
                                const HeldFile* source, const FileIdentity& expected, size_t* id) {
  StagedRewrite staged;
  const RewriteResult result = PrepareRewrite(path, NewContent{data, source}, expected, &staged);
  if (result != RewriteResult::kDone) return result;
  std::lock_guard<std::mutex> hold(staged_->lock);
  StagedRewrite& kept = staged_->rewrites.emplace_back();
  kept.directory.Reset(staged.directory.Release());
  kept.target = std::move(staged.target);
  kept.data.Reset(staged.data.Release());
  kept.expected = expected;
  kept.lost = std::move(staged.lost);
  kept.inPlace = staged.inPlace;
  kept.content = std::move(staged.content);
  kept.source = staged.source;
  *id = staged_->rewrites.size() - 1;
  return RewriteResult::kDone;
}

void WriteGroup::MakeDurable() {
  std::vector<int> fds;
  std::vector<dev_t> devices;
  std::vector<StagedCopy*> copies;
  std::vector<StagedRewrite*> rewrites;
  for (StagedCopy& copy : staged_->copies) {
    if (copy.result == BackupError::kNone && !copy.named && copy.data.fd() >= 0) {
      fds.push_back(copy.data.fd());
      devices.push_back(copy.place.st_dev);
      copies.push_back(&copy);
    }
  }
  for (StagedRewrite& rewrite : staged_->rewrites) {
    if (!rewrite.finished && rewrite.data.fd() >= 0) {
      fds.push_back(rewrite.data.fd());
      // The new content lies in the original's folder, on its file system.
      devices.push_back(static_cast<dev_t>(rewrite.expected.device));
      rewrites.push_back(&rewrite);
    }
  }
  std::vector<int> errors;
  host::FlushTogether(fds, &errors, &devices);
  for (size_t i = 0; i < copies.size(); ++i) {
    if (errors[i] != 0) copies[i]->result = BackupErrorOf(errors[i]);
  }
  for (size_t i = 0; i < rewrites.size(); ++i) rewrites[i]->flushError = errors[copies.size() + i];

  // Only a copy that is on disk gets its name.
  for (StagedCopy* copy : copies) {
    if (copy->result == BackupError::kNone) {
      char procPath[64];
      std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", copy->data.fd());
      if (linkat(AT_FDCWD, procPath, copy->directory.fd(), copy->name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        copy->named = true;
      } else {
        copy->result = ErrorOfNaming(copy->directory.fd(), copy->name, errno);
      }
    }
    copy->data.Close();
  }

  // The names reach the disk before any file they keep is replaced; each directory once.
  std::vector<int> listings;
  std::vector<dev_t> listingDevices;
  std::map<std::pair<dev_t, ino_t>, size_t> seen;
  std::vector<std::pair<StagedCopy*, size_t>> named;
  for (StagedCopy& copy : staged_->copies) {
    if (copy.result != BackupError::kNone || !copy.named || copy.directory.fd() < 0) continue;
    auto [at, fresh] =
        seen.emplace(std::make_pair(copy.place.st_dev, copy.place.st_ino), listings.size());
    if (fresh) {
      const int listing = openat(copy.directory.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (listing < 0) {
        seen.erase(at);
        continue;
      }
      listings.push_back(listing);
      listingDevices.push_back(copy.place.st_dev);
    }
    named.emplace_back(&copy, at->second);
  }
  host::FlushTogether(listings, &errors, &listingDevices);
  for (const auto& [copy, listing] : named) {
    if (errors[listing] == EIO) copy->result = BackupError::kIoError;
  }
  for (const int listing : listings) close(listing);
  for (StagedCopy& copy : staged_->copies) copy.directory.Close();
}

BackupError WriteGroup::CopyResult(size_t id) const {
  if (id >= staged_->copies.size()) return BackupError::kOther;
  const StagedCopy& copy = staged_->copies[id];
  return copy.named || copy.result != BackupError::kNone ? copy.result : BackupError::kOther;
}

RewriteResult WriteGroup::Commit(size_t id, MetadataNotKept* notKept,
                                 std::optional<FileIdentity>* left, const BeforeNaming* before) {
  if (left != nullptr) left->reset();
  MetadataNotKept unused;
  if (notKept == nullptr) notKept = &unused;
  *notKept = MetadataNotKept();
  if (id >= staged_->rewrites.size() || staged_->rewrites[id].finished) return RewriteResult::kFailed;
  StagedRewrite& staged = staged_->rewrites[id];
  staged.finished = true;
  const Descriptor directory(staged.directory.Release());
  const Descriptor temp(staged.data.Release());
  if (staged.inPlace) {
    const std::string content = std::move(staged.content);
    return RewriteInPlace(directory.fd(), staged.target, NewContent{content, staged.source},
                          staged.expected, notKept, before);
  }
  if (temp.fd() < 0 || staged.flushError != 0) return RewriteResult::kFailed;

  Descriptor original(openat(directory.fd(), staged.target.c_str(),
                             O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (original.fd() < 0) {
    return PathLeadsElsewhere(errno) ? RewriteResult::kChanged : RewriteResult::kFailed;
  }
  struct stat st;
  if (fstat(original.fd(), &st) != 0 || !S_ISREG(st.st_mode)) return RewriteResult::kFailed;
  if (!SameIdentity(IdentityOf(st), staged.expected)) return RewriteResult::kChanged;

  RewriteResult result = RewriteResult::kFailed;
  const std::string name = host::RewriteTemporaryName(OwnProcessId(), st.st_ino);
  char procPath[64];
  std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", temp.fd());
  WriteLease lease(original.fd(), st);
  if (lease.busy()) {
    result = RewriteResult::kBusy;
  } else if (!StillTheFileRead(directory.fd(), staged.target, staged.expected)) {
    result = RewriteResult::kChanged;
  } else if (!Announce(before, st.st_dev, temp.fd())) {
    result = RewriteResult::kFailed;
  } else if (linkat(AT_FDCWD, procPath, directory.fd(), name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    // The name lives only between these two calls; a Monitor killed between them leaves it,
    // and the next one's start-up walk removes it.
    if (lease.broken()) {
      // Another process began to open the file since the lease was granted: it waits for the
      // lease and would then write into the file replaced.
      result = RewriteResult::kBusy;
      unlinkat(directory.fd(), name.c_str(), 0);
    } else if (renameat(directory.fd(), name.c_str(), directory.fd(), staged.target.c_str()) == 0) {
      result = RewriteResult::kDone;
      *notKept = std::move(staged.lost);
    } else {
      unlinkat(directory.fd(), name.c_str(), 0);
    }
  }
  if (result == RewriteResult::kDone) {
    // The rename moved the status-change time: the new file is taken as it is now.
    struct stat now;
    if (left != nullptr && fstat(temp.fd(), &now) == 0) *left = IdentityOf(now);
    // Ours was the last descriptor of the file replaced: its blocks are freed at its close.
    lease.Release();
    host::CloseLater(original.Release());
  }
  // The directory is not flushed: after a crash the name shows the old or the new content, both
  // whole, and the cost of a third flush per file is not worth that choice.
  return result;
}

void WriteGroup::Abandon(size_t id) {
  std::lock_guard<std::mutex> hold(staged_->lock);
  if (id >= staged_->rewrites.size()) return;
  StagedRewrite& staged = staged_->rewrites[id];
  staged.finished = true;
  staged.data.Close();
  staged.directory.Close();
  staged.content = std::string();
  staged.source = nullptr;
}

}  // namespace plat
