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

// Where watches are added: the kernel, or a test's script.
class InotifyKernel {
 public:
  virtual ~InotifyKernel() = default;
  // The watch descriptor, or -errno.
  virtual int AddWatch(const char* path, uint32_t mask) = 0;
  virtual void RemoveWatch(int wd) = 0;
  // Not called by the translator, which lists the directories it has open itself.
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
// existed goes unseen; a directory moved within the tree has what it holds reported again under
// its new name. Symbolic links are never followed below the root.
//
// Events are read some time after they happened, so a path built from the tree may already name
// another directory, or none. A directory is therefore always opened relative to an open
// descriptor of its parent, and a parent opened by path counts only when the kernel hands back
// the parent's own watch for it (one directory has one watch per instance). Where that fails,
// the directory is marked, and marked directories are listed again and brought in line with the
// disk once the events of the read are applied. A directory no longer found where the tree has it
// keeps its node and watches, detached, until its events or a walk place it again or the queue
// is drained, so what its watch still has queued is named where it was.
class InotifyTranslator {
 public:
  // `rootPath`: the host directory at the top of the tree.
  InotifyTranslator(InotifyKernel& kernel, std::string_view rootPath);
  InotifyTranslator(const InotifyTranslator&) = delete;
  InotifyTranslator& operator=(const InotifyTranslator&) = delete;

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
  // A place to look at during a walk: the entry `name` of the directory `parent` (kNone for the
  // root itself), the name kept in slotNames_.
  struct Slot {
    uint32_t parent;
    uint32_t nameOffset;
    uint16_t nameLength;
    uint16_t flags;
  };
  struct OpenDirectory {
    uint32_t node;
    int fd;  // O_PATH when opened only to reach its entries
  };

  void Handle(int wd, uint32_t mask, uint32_t cookie, std::string_view name, ChangeSink& sink);
  // Looks at the entry `name` of `parent` (the root itself for kNone) and, as far as needed, at
  // everything below it, bringing the tree in line with the disk as it is now. Outside quiet
  // walks, whatever is found under a directory that is new or moved in is reported as added.
  void Walk(uint32_t parent, std::string_view name, uint16_t flags, ChangeSink& sink);
  void Visit(const Slot& slot, ChangeSink& sink);
  void VisitRoot(const Slot& slot, ChangeSink& sink);
  void List(uint32_t node, int fd, bool report, bool fresh, ChangeSink& sink);
  void PushSlot(uint32_t parent, std::string_view name, uint16_t flags);
  // Lets go of what the tree has below `node` that its listing did not find.
  void Sweep(uint32_t node, bool keep);
  // Walks the marked directories again, a few rounds at most; what is left waits for the next
  // read.
  void Reconcile(ChangeSink& sink);
  void Rewalk(ChangeSink& sink);
  void Mark(uint32_t node, uint16_t marks);
  void NewDirectory(uint32_t parent, std::string_view name, ChangeSink& sink);
  void RemoveDirectory(uint32_t node, int goneWatch);
  void ResolvePendingMove();
  // A walk no longer finds `node` where the tree has it: it keeps its watches and what it holds
  // until the events tell where it went, or it is found again.
  void DetachDirectory(uint32_t node);
  void DropDetached();
  // The directory `moved` renamed to `name` in `parent`, as an event says.
  void MoveDirectory(uint32_t moved, uint32_t parent, std::string_view name);

  // A descriptor of the directory `node` stands for, -1 when its path leads elsewhere.
  int OpenNode(uint32_t node);
  int OpenByPath(uint32_t node);
  void Remember(uint32_t node, int fd);
  void ForgetRemoved();
  void ForgetAll();

  void Emit(uint32_t action, uint32_t node, std::string_view name, ChangeSink& sink);
  const char* HostPath(uint32_t node);
  void WidePath(uint32_t node, std::u16string* out);

  // Where the events still to be read see a directory: `parent` and `name` of the instant of
  // the event, which a walk may have left behind.
  struct Lag {
    uint32_t node;
    uint32_t parent;
    std::string name;
  };
  const Lag* LagOf(uint32_t node) const;
  void SetEventPlace(uint32_t node, uint32_t parent, std::string_view name);
  // The child of `parent` called `name` as the events see it, kNone when there is none.
  uint32_t EventChild(uint32_t parent, std::string_view name) const;
  // The relative name of `node` as the events see it; false, naming it as it is now, when they
  // do not tell where it was (a lag's parent kNone: moved through unwatched directories), and
  // when it is detached without a place the events know.
  bool EventPath(uint32_t node, std::u16string* out);
  void ForgetLags();

  InotifyKernel& kernel_;
  std::string rootPath_;    // as given, for the root itself
  std::string rootPrefix_;  // without a trailing slash ("" for "/"), for the paths below it
  DirectoryTree tree_;
  int rootError_ = 0;

  // A directory reported moved away whose arrival (same cookie) may follow.
  bool pendingMove_ = false;
  uint32_t pendingCookie_ = 0;
  int pendingWatch_ = -1;

  // Walks look at the disk as it is now, ahead of the events still queued: a directory a walk
  // found moved keeps its earlier place here until the events of its move are read, so that
  // what happened before is named as it was. Few and short-lived: emptied when the queue is.
  std::vector<Lag> lags_;
  std::vector<std::string_view> eventNames_;

  // Directories marked to be walked again (each once, however often marked).
  std::vector<uint32_t> marked_;
  std::vector<uint32_t> marking_;

  // The current walk: nothing is reported in a quiet one (the first, and after lost events),
  // and a full one lists every directory it reaches.
  bool quiet_ = false;
  bool full_ = false;
  // The start-up walk: leftovers of rewrites by Monitors that have ended are removed.
  bool removeLeftovers_ = false;
  std::vector<Slot> slots_;
  std::string slotNames_;
  std::string slotName_;
  std::vector<uint32_t> seen_;
  // Descriptors of the directories above the one being looked at, each the parent of the next.
  std::vector<OpenDirectory> open_;

  // Scratch kept between calls so that events and walks do not allocate.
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
  bool cachedKnown_ = true;
};

}  // namespace plat::host
