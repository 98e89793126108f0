/*
 * Opens a recursive watch on a drive path over inotify, and takes it down again. The path is
 * resolved and checked first; then a new inotify descriptor goes into a shared WatchState, whose
 * translator walks the tree before the watch object is returned. Directories that walk refuses
 * gather in the state as drive paths until the owner takes them. The state's mutex guards that
 * list and the shutdown steps, and the descriptor stays open as long as a reference to the state
 * is held.
 */
#include "platform/directory_watch.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "platform/linux/host_directory_listing.h"
#include "platform/linux/host_path.h"
#include "platform/linux/host_path_at.h"
#include "platform/linux/watch_state.h"

namespace plat {
namespace host {

int SystemInotify::AddWatch(const char* path, uint32_t mask) {
  const int wd = inotify_add_watch(fd_, path, mask);
  // Watch descriptors are never negative, so one int carries either the descriptor or the negated
  // errno.
  return wd >= 0 ? wd : -errno;
}

void SystemInotify::RemoveWatch(int wd) { inotify_rm_watch(fd_, wd); }

int SystemInotify::ListDirectory(const char* path, bool followLink,
                                 DirectoryEntryVisitor& visitor) {
  return ListHostDirectory(path, followLink, visitor);
}

// Takes over inotifyFd: the destructor closes it, so the caller must not.
WatchState::WatchState(int inotifyFd, std::string_view hostRoot, std::u16string_view drive)
    : fd(inotifyFd), kernel(inotifyFd), translator(kernel, hostRoot), driveRoot(drive) {}

WatchState::~WatchState() { close(fd); }

// An empty `relative` means the watched directory itself. With "D:\web" the name "a\b" becomes
// "D:\web\a\b"; "C:\" already ends in a backslash and gets no second one.
void WatchState::AddRefused(std::u16string_view relative) {
  std::u16string name = driveRoot;
  if (!relative.empty()) {
    if (name.empty() || name.back() != u'\\') name += u'\\';
    name += relative;
  }
  std::lock_guard<std::mutex> hold(mutex);
  refused.push_back(std::move(name));
}

LinuxDirectoryWatch::~LinuxDirectoryWatch() {
  std::shared_ptr<PortCore> core;
  uint64_t id;
  {
    std::lock_guard<std::mutex> hold(state_->mutex);
    state_->closed = true;
    state_->mailbox.Disarm();
    core = state_->portCore.lock();
    id = state_->id;
  }
  // Called after the mutex is released. state_ is still held here, so the descriptor handed over
  // is open.
  if (core) DetachFromPort(*core, id, state_->fd);
}

std::vector<std::u16string> LinuxDirectoryWatch::TakeRefusedDirectories() {
  std::lock_guard<std::mutex> hold(state_->mutex);
  // The exchange leaves the list empty, so a refused directory is handed out once.
  return std::exchange(state_->refused, {});
}

namespace {

// The first walk reports nothing but the directories it could not watch.
class OpeningSink final : public ChangeSink {
 public:
  explicit OpeningSink(WatchState& state) : state_(state) {}
  void Change(uint32_t, std::u16string_view) override {}
  void Lost() override {}
  void Refused(std::u16string_view name) override { state_.AddRefused(name); }

 private:
  WatchState& state_;
};

uint32_t MissingPathError(const std::string& host, int error) {
  if (error == EACCES || error == EPERM) return kErrorAccessDenied;
  if (error != ENOENT) return kErrorPathNotFound;
  // As on Windows: the last name missing is "file not found", a directory on the way "path".
  std::string parent = host;
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  const size_t slash = parent.rfind('/');
  // "/srv/x" is cut to "/srv", while "/x" keeps its slash and becomes "/". Without a slash the
  // parent is empty and the answer is "path not found".
  parent.resize(slash == 0 ? 1 : slash == std::string::npos ? 0 : slash);
  struct stat st;
  return !parent.empty() && stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode)
             ? kErrorFileNotFound
             : kErrorPathNotFound;
}

uint32_t RootWatchError(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
      return kErrorAccessDenied;
    case ENOENT:
      return kErrorFileNotFound;
    case ENOTDIR:
      return kErrorDirectory;
    // inotify reports ENOSPC when the user's limit on watches is reached, not for a full disk.
    case ENOSPC:
    case ENOMEM:
      return kErrorNoSystemResources;
    default:
      return kErrorPathNotFound;
  }
}

// Stops at three characters so that "C:\" keeps its backslash, while "\\?\D:\web\" becomes
// "D:\web".
std::u16string DriveRoot(std::u16string_view path) {
  if (path.starts_with(u"\\\\?\\")) path.remove_prefix(4);
  while (path.size() > 3 && path.back() == u'\\') path.remove_suffix(1);
  return std::u16string(path);
}

}  // namespace
}  // namespace host

std::unique_ptr<DirectoryWatch> OpenDirectoryWatch(std::u16string_view path, uint32_t* errorCode) {
  std::string hostRoot;
  if (!host::ResolveHostPath(path, &hostRoot)) {
    *errorCode = kErrorPathNotFound;
    return nullptr;
  }
  // Only a probe for links on the way: ELOOP is the one failure acted on, and the others are left
  // to stat below, which tells them apart.
  const int below = host::OpenBelowDriveWithoutLinks(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (below < 0 && errno == ELOOP) {
    *errorCode = kErrorCantResolveFilename;
    return nullptr;
  }
  if (below >= 0) close(below);
  struct stat st;
  if (stat(hostRoot.c_str(), &st) != 0) {
    *errorCode = host::MissingPathError(hostRoot, errno);
    return nullptr;
  }
  if (!S_ISDIR(st.st_mode)) {
    *errorCode = kErrorDirectory;
    return nullptr;
  }
  const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) {
    *errorCode = errno == EMFILE || errno == ENFILE ? kErrorTooManyOpenFiles
                                                     : kErrorNoSystemResources;
    return nullptr;
  }
  // From here the state owns fd, so the failure return below closes it by dropping the last
  // reference.
  auto state = std::make_shared<host::WatchState>(fd, hostRoot, host::DriveRoot(path));
  host::OpeningSink sink(*state);
  if (const int error = state->translator.WatchTree(sink); error != 0) {
    *errorCode = host::RootWatchError(error);
    return nullptr;
  }
  *errorCode = 0;
  return std::make_unique<host::LinuxDirectoryWatch>(std::move(state));
}

}  // namespace plat
