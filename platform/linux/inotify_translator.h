#pragma once
#include <sys/inotify.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/directory_tree.h"
#include "platform/linux/host_directory_listing.h"

namespace plat::host {

// The changes asked of every watched directory. Reads are not asked for, as on a volume that
// does not update last-access times.
inline constexpr uint32_t kWatchedChanges = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE |
                                            IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO;

// Where watches are added and directories read: the kernel, or a test's script.
class InotifyKernel {
 public:
  virtual ~InotifyKernel() = default;
  // The watch descriptor, or -errno.
  virtual int AddWatch(const char* path, uint32_t mask) = 0;
  virtual void RemoveWatch(int wd) = 0;
  virtual int ListDirectory(const char* path, bool followLink, DirectoryEntryVisitor& visitor) = 0;
};

// Where translated changes go. Names are relative to the watched directory, in UTF-16 with
// backslashes.
class ChangeSink {
 public:
  virtual void Change(uint32_t action, std::u16string_view name) = 0;
  // Changes were lost (the kernel's queue overflowed).
  virtual void Lost() = 0;
  // A directory could not be watched: the limit of watches is reached.
  virtual void Refused(std::u16string_view name) = 0;

 protected:
  ~ChangeSink() = default;
};

// Keeps one inotify instance watching every directory of a tree and turns its events into
// changes named relative to the tree's root. Directories that appear are watched at once, and
// what they already hold is reported as added, so nothing made in them before their watch
// existed goes unseen. Symbolic links are never followed below the root.
class InotifyTranslator {
 public:
  // `rootPath`: the host directory at the top of the tree.
  InotifyTranslator(InotifyKernel& kernel, std::string_view rootPath);

  // Watches the root and every directory below it. 0, or the errno that kept the root itself
  // from being watched.
  int WatchTree(ChangeSink& sink);
  // Events as read from the instance: whole inotify_event records.
  void Consume(const void* bytes, size_t size, ChangeSink& sink);
  // The instance has nothing more to read: a directory moved away whose arrival has not been
  // seen has left the tree.
  void QueueDrained();

  size_t WatchedDirectories() const { return tree_.size(); }

 private:
  class Lister;

  void Handle(int wd, uint32_t mask, uint32_t cookie, std::string_view name, ChangeSink& sink);
  // Watches `start` and everything below it in `tree`; with `report`, every entry found is
  // reported as added.
  void Walk(DirectoryTree& tree, uint32_t start, bool report, ChangeSink& sink);
  void Rewalk(ChangeSink& sink);
  void NewDirectory(uint32_t parent, std::string_view name, ChangeSink& sink);
  void RemoveDirectory(uint32_t node, int goneWatch);
  void ResolvePendingMove();
  void Emit(uint32_t action, uint32_t node, std::string_view name, ChangeSink& sink);
  const char* HostPath(const DirectoryTree& tree, uint32_t node);
  void WidePath(const DirectoryTree& tree, uint32_t node, std::u16string* out);

  InotifyKernel& kernel_;
  std::string rootPath_;    // as given, for the root itself
  std::string rootPrefix_;  // without a trailing slash ("" for "/"), for the paths below it
  DirectoryTree tree_;
  int rootError_ = 0;

  // A directory reported moved away whose arrival (same cookie) may follow.
  bool pendingMove_ = false;
  uint32_t pendingCookie_ = 0;
  int pendingWatch_ = -1;

  // Scratch kept between calls so that events and walks do not allocate.
  std::vector<uint32_t> stack_;
  std::vector<uint32_t> chain_;
  std::vector<int> watches_;
  std::string path_;
  std::u16string directoryName_;
  std::u16string name_;
  // The relative name of the directory of the last event: most events come in runs from one
  // directory.
  uint32_t cachedNode_ = DirectoryTree::kNone;
  uint64_t cachedGeneration_ = 0;
  std::u16string cachedName_;
};

}  // namespace plat::host
