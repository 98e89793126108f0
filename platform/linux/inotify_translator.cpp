#include "platform/linux/inotify_translator.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/directory_watch.h"
#include "platform/linux/drive_table.h"
#include "platform/linux/durable_native.h"

namespace plat::host {
namespace {

// The longest name a change record may carry: the reader copies it into a name buffer of
// 32,768 characters with its terminator.
constexpr size_t kLongestName = 32767;

// Watches are added through /proc/self/fd, whose link must be followed; the directory it leads
// to was opened without following one. A directory already watched is asked for again to learn
// its watch: replacing its mask would let the kernel drop what happens there in that instant,
// adding to it changes nothing.
constexpr uint32_t kWatchMask = kWatchedChanges | IN_ONLYDIR | IN_MASK_ADD;

// Marks kept on the directories of the tree.
constexpr uint16_t kMarkRelist = 1;  // what it holds may differ from the tree: list it again
constexpr uint16_t kMarkReport = 2;  // what lies below it is still to be reported as added
constexpr uint16_t kMarkQueued = 4;  // in marked_
constexpr uint16_t kMarkSeen = 8;    // found on disk by the current walk
constexpr uint16_t kMarkWanted = kMarkRelist | kMarkReport;

// What a walk knows of a slot.
constexpr uint16_t kSlotReport = 1;  // its name is reported already; what it holds is to be
constexpr uint16_t kSlotListed = 2;  // found by listing its parent during this walk
constexpr uint16_t kSlotFresh = 4;   // its parent is new: the tree has no other child of it
constexpr uint16_t kSlotList = 8;    // list it even when nothing else asks for that
constexpr uint16_t kSlotSweep = 16;  // no place: every entry of `parent` has been looked at
constexpr uint16_t kSlotKeep = 32;   // with kSlotSweep: the listing failed, let nothing go

// Marked directories are walked again a few rounds per read at most, so a tree that keeps
// changing under the walk does not hold up the events behind it.
constexpr int kReconcileRounds = 4;
// Ancestors held open beyond this depth are opened again by path when needed.
constexpr size_t kOpenDepth = 32;

// The path that reaches exactly the directory open as `fd`, whatever it is called by now.
class FdPath {
 public:
  explicit FdPath(int fd) { std::snprintf(text_, sizeof text_, "/proc/self/fd/%d", fd); }
  const char* c_str() const { return text_; }

 private:
  char text_[32];
};

void AppendComponent(std::u16string* out, std::string_view hostName) {
  if (!out->empty()) out->push_back(u'\\');
  out->append(HostNameToWide(hostName));
}

}  // namespace

// Lists one directory during a walk: directories found become slots of the walk; with
// reporting on, every entry is reported as added.
class InotifyTranslator::Lister final : public DirectoryEntryVisitor {
 public:
  // `sweep`: the directory, where the leftovers of killed rewrites are to go, else null.
  Lister(InotifyTranslator& owner, ChangeSink& sink, uint32_t node, bool report,
         uint16_t childFlags, const durable::Place* sweep)
      : owner_(owner),
        sink_(sink),
        node_(node),
        report_(report),
        childFlags_(childFlags),
        sweep_(sweep) {}

  void Entry(std::string_view name, bool isDirectory) override {
    if (sweep_ != nullptr && !isDirectory &&
        durable::RemoveIfAbandoned(*sweep_, durable::EntryName{name})) {
      return;
    }
    if (report_) {
      std::u16string& full = owner_.name_;
      full = owner_.directoryName_;
      AppendComponent(&full, name);
      if (full.size() <= kLongestName) sink_.Change(kActionAdded, full);
    }
    if (isDirectory) owner_.PushSlot(node_, name, childFlags_);
  }

 private:
  InotifyTranslator& owner_;
  ChangeSink& sink_;
  uint32_t node_;
  bool report_;
  uint16_t childFlags_;
  const durable::Place* sweep_;
};

InotifyTranslator::InotifyTranslator(InotifyKernel& kernel, std::string_view rootPath)
    : kernel_(kernel), rootPath_(rootPath), rootPrefix_(rootPath) {
  while (!rootPrefix_.empty() && rootPrefix_.back() == '/') rootPrefix_.pop_back();
}

int InotifyTranslator::WatchTree(ChangeSink& sink) {
  rootError_ = 0;
  quiet_ = true;
  // A Monitor killed in the middle of a rewrite may have left a copy of a page under a name of
  // its own; this walk lists every directory of the tree once, so it is where they go
  // (platform/durable/leftovers.h).
  removeLeftovers_ = true;
  Walk(DirectoryTree::kNone, {}, 0, sink);
  removeLeftovers_ = false;
  quiet_ = false;
  if (rootError_ == 0) Reconcile(sink);
  return rootError_;
}

const char* InotifyTranslator::HostPath(uint32_t node) {
  if (node == DirectoryTree::root()) return rootPath_.c_str();
  chain_.clear();
  // Up to a top: a detached directory has no path, and is never opened by one.
  for (uint32_t n = node; tree_.Parent(n) != DirectoryTree::kNone; n = tree_.Parent(n)) {
    chain_.push_back(n);
  }
  path_ = rootPrefix_;
  for (size_t i = chain_.size(); i-- > 0;) {
    path_.push_back('/');
    path_.append(tree_.Name(chain_[i]));
  }
  return path_.c_str();
}

void InotifyTranslator::WidePath(uint32_t node, std::u16string* out) {
  out->clear();
  chain_.clear();
  for (uint32_t n = node; tree_.Parent(n) != DirectoryTree::kNone; n = tree_.Parent(n)) {
    chain_.push_back(n);
  }
  for (size_t i = chain_.size(); i-- > 0;) AppendComponent(out, tree_.Name(chain_[i]));
}

int InotifyTranslator::OpenByPath(uint32_t node) {
  if (!tree_.IsPlaced(node)) return -1;
  const bool isRoot = node == DirectoryTree::root();
  const int fd = open(HostPath(node), O_PATH | O_DIRECTORY | O_CLOEXEC | (isRoot ? 0 : O_NOFOLLOW));
  if (fd < 0) return -1;
  // The kernel gives a directory one watch per instance: its own watch proves it is the one.
  const int wd = kernel_.AddWatch(FdPath(fd).c_str(), kWatchMask);
  if (wd >= 0 && wd == tree_.WatchOf(node)) return fd;
  // Another directory has its name now; a watch added only to find that out goes again.
  if (wd >= 0 && tree_.NodeOfWatch(wd) == DirectoryTree::kNone) kernel_.RemoveWatch(wd);
  close(fd);
  return -1;
}

int InotifyTranslator::OpenNode(uint32_t node) {
  for (auto it = open_.rbegin(); it != open_.rend(); ++it) {
    if (it->node == node) return it->fd;
  }
  const int fd = OpenByPath(node);
  if (fd >= 0) Remember(node, fd);
  return fd;
}

void InotifyTranslator::Remember(uint32_t node, int fd) {
  const uint32_t parent = node == DirectoryTree::root() ? DirectoryTree::kNone : tree_.Parent(node);
  while (!open_.empty() && open_.back().node != parent) {
    close(open_.back().fd);
    open_.pop_back();
  }
  if (open_.size() == kOpenDepth) {
    close(open_.front().fd);
    open_.erase(open_.begin());
  }
  open_.push_back(OpenDirectory{node, fd});
}

void InotifyTranslator::ForgetRemoved() {
  std::erase_if(open_, [this](const OpenDirectory& o) {
    if (tree_.Contains(o.node)) return false;
    close(o.fd);
    return true;
  });
}

void InotifyTranslator::ForgetAll() {
  for (const OpenDirectory& o : open_) close(o.fd);
  open_.clear();
}

void InotifyTranslator::PushSlot(uint32_t parent, std::string_view name, uint16_t flags) {
  slots_.push_back(Slot{parent, static_cast<uint32_t>(slotNames_.size()),
                        static_cast<uint16_t>(name.size()), flags});
  slotNames_.append(name);
}

void InotifyTranslator::Walk(uint32_t parent, std::string_view name, uint16_t flags,
                             ChangeSink& sink) {
  slots_.clear();
  slotNames_.clear();
  PushSlot(parent, name, flags);
  while (!slots_.empty()) {
    const Slot slot = slots_.back();
    slots_.pop_back();
    slotName_.assign(slotNames_, slot.nameOffset, slot.nameLength);
    slotNames_.resize(slot.nameOffset);
    if (slot.flags & kSlotSweep) {
      Sweep(slot.parent, (slot.flags & kSlotKeep) != 0);
    } else if (slot.parent == DirectoryTree::kNone) {
      VisitRoot(slot, sink);
    } else {
      Visit(slot, sink);
    }
  }
  for (uint32_t node : seen_) {
    if (tree_.Contains(node)) tree_.SetMarks(node, tree_.Marks(node) & ~kMarkSeen);
  }
  seen_.clear();
  // Held open, a directory removed meanwhile would linger, and its watch with it.
  ForgetAll();
}

void InotifyTranslator::VisitRoot(const Slot& slot, ChangeSink& sink) {
  const uint32_t root = DirectoryTree::root();
  const int fd = open(rootPath_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int wd = fd < 0 ? -errno : kernel_.AddWatch(FdPath(fd).c_str(), kWatchMask);
  const int had = tree_.WatchOf(root);
  if (wd < 0 || (had >= 0 && wd != had)) {
    if (fd >= 0) close(fd);
    if (had < 0) {
      rootError_ = -wd;
      if (wd == -ENOSPC) sink.Refused(u"");
    } else if (wd >= 0 && tree_.NodeOfWatch(wd) == DirectoryTree::kNone) {
      // Another directory has taken the root's name: the watch stays with the one first opened.
      kernel_.RemoveWatch(wd);
    }
    tree_.SetMarks(root, tree_.Marks(root) & ~kMarkWanted);
    return;
  }
  bool fresh = false;
  if (had < 0) {
    tree_.SetWatch(root, wd);
    fresh = tree_.FirstChild(root) == DirectoryTree::kNone;
  }
  const uint16_t marks = tree_.Marks(root);
  tree_.SetMarks(root, marks & ~kMarkWanted);
  List(root, fd, !quiet_ && ((slot.flags & kSlotReport) || (marks & kMarkReport)), fresh, sink);
}

void InotifyTranslator::Visit(const Slot& slot, ChangeSink& sink) {
  const uint32_t parent = slot.parent;
  const std::string_view name = slotName_;
  if (!tree_.Contains(parent)) return;
  const bool fresh = (slot.flags & kSlotFresh) != 0;
  const int parentFd = OpenNode(parent);
  if (parentFd < 0) {
    // The parent is no longer where the tree has it: events still to be read say where it
    // went, and it is listed again there.
    Mark(parent, kMarkRelist);
    if (!fresh && (slot.flags & kSlotReport)) {
      const uint32_t known = tree_.FindChild(parent, name);
      if (known != DirectoryTree::kNone) Mark(known, kMarkReport);
    }
    return;
  }
  const int fd =
      openat(parentFd, slotName_.c_str(), O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    // Gone, no directory (a link took the name) or not ours to enter: the parent's events or
    // its next listing tell. Out of descriptors or memory, it is tried again.
    if (errno == EMFILE || errno == ENFILE || errno == ENOMEM) Mark(parent, kMarkRelist);
    return;
  }
  const int wd = kernel_.AddWatch(FdPath(fd).c_str(), kWatchMask);
  if (wd < 0) {
    close(fd);
    if (wd == -ENOSPC) {
      WidePath(parent, &directoryName_);
      AppendComponent(&directoryName_, name);
      sink.Refused(directoryName_);
    }
    return;
  }
  uint32_t node = tree_.NodeOfWatch(wd);
  const bool known =
      node != DirectoryTree::kNone && tree_.Parent(node) == parent && tree_.Name(node) == name;
  bool added = false;
  if (!known) {
    // Reached a second time (a bind mount): its first place stands, and entering it again
    // could loop.
    if (node != DirectoryTree::kNone) {
      bool twice = tree_.IsWithin(parent, node);
      if (!twice) {
        const int at = OpenByPath(node);
        twice = at >= 0;
        if (twice) close(at);
      }
      if (twice) {
        close(fd);
        return;
      }
    }
    if (!fresh) {
      // What the tree has under this name is another directory, gone from here: removed, or
      // moved where the events still to be read or this walk tell.
      const uint32_t stale = tree_.FindChild(parent, name);
      if (stale != DirectoryTree::kNone) DetachDirectory(stale);
    }
    if (node == DirectoryTree::kNone) {
      node = tree_.AddChild(parent, name);
      tree_.SetWatch(node, wd);
      added = true;
    } else {
      // Moved here unseen, or taken for another directory before: what its old name holds now
      // is not known.
      const uint32_t from = tree_.Parent(node);
      // The events of the move are still to come: until then they see it where it was. One
      // detached without a place of theirs has none to keep.
      const bool lag = LagOf(node) == nullptr && from != DirectoryTree::detached();
      if (lag) lags_.push_back(Lag{node, from, std::string(tree_.Name(node))});
      if (!tree_.Relink(node, parent, name)) {
        if (lag) lags_.pop_back();
        close(fd);
        Mark(parent, kMarkRelist);
        return;
      }
      cachedNode_ = DirectoryTree::kNone;
      if (tree_.IsPlaced(from) && (!(slot.flags & kSlotListed) || from != parent)) {
        Mark(from, kMarkRelist);
      }
    }
  }
  uint16_t marks = tree_.Marks(node);
  if ((slot.flags & kSlotListed) && !fresh) {
    marks |= kMarkSeen;
    seen_.push_back(node);
  }
  const bool report = !quiet_ && (!known || (slot.flags & kSlotReport) || (marks & kMarkReport));
  if (!known && report && !(slot.flags & kSlotReport)) {
    WidePath(node, &name_);
    if (name_.size() <= kLongestName) sink.Change(kActionAdded, name_);
  }
  const bool list = !known || report || full_ || (marks & kMarkRelist) || (slot.flags & kSlotList);
  if (!list) {
    tree_.SetMarks(node, marks);
    close(fd);
    return;
  }
  tree_.SetMarks(node, marks & ~kMarkWanted);
  List(node, fd, report, added, sink);
}

void InotifyTranslator::List(uint32_t node, int fd, bool report, bool fresh, ChangeSink& sink) {
  if (report) WidePath(node, &directoryName_);
  // Under its entries, so it is reached once they all have been looked at.
  const size_t sweep = slots_.size();
  if (!fresh) PushSlot(node, {}, kSlotSweep);
  const uint16_t childFlags = kSlotListed | (report ? kSlotReport : 0) | (fresh ? kSlotFresh : 0);
  // The first time the directory is watched, its listing sweeps the leftovers of killed
  // rewrites (platform/durable/leftovers.h).
  const durable::Place here = removeLeftovers_ ? durable::PlaceOfDirectory(fd) : durable::Place();
  Lister lister(*this, sink, node, report, childFlags, removeLeftovers_ ? &here : nullptr);
  // Listed through the descriptor: exactly the directory whose watch was checked.
  if (ListHostDirectoryAt(fd, lister) != 0 && !fresh) {
    slots_[sweep].flags |= kSlotKeep;
  }
  Remember(node, fd);
}

void InotifyTranslator::Sweep(uint32_t node, bool keep) {
  if (!tree_.Contains(node)) return;
  // An entry that could not be looked at (the directory moved meanwhile) stays until the
  // directory is listed again.
  keep = keep || (tree_.Marks(node) & kMarkRelist);
  for (uint32_t child = tree_.FirstChild(node); child != DirectoryTree::kNone;) {
    const uint32_t next = tree_.NextSibling(child);
    const uint16_t marks = tree_.Marks(child);
    if (marks & kMarkSeen) {
      tree_.SetMarks(child, marks & ~kMarkSeen);
    } else if (!keep) {
      DetachDirectory(child);
    }
    child = next;
  }
}

void InotifyTranslator::Mark(uint32_t node, uint16_t marks) {
  const uint16_t had = tree_.Marks(node);
  tree_.SetMarks(node, had | marks | kMarkQueued);
  if (!(had & kMarkQueued)) marked_.push_back(node);
}

void InotifyTranslator::Reconcile(ChangeSink& sink) {
  for (int round = 0; round < kReconcileRounds && !marked_.empty(); ++round) {
    marking_.swap(marked_);
    for (uint32_t node : marking_) {
      if (!tree_.Contains(node)) continue;
      tree_.SetMarks(node, tree_.Marks(node) & ~kMarkQueued);
      // A detached directory is listed where it is found again.
      if (!(tree_.Marks(node) & kMarkWanted) || !tree_.IsPlaced(node)) continue;
      if (node == DirectoryTree::root()) {
        Walk(DirectoryTree::kNone, {}, kSlotList, sink);
        continue;
      }
      Walk(tree_.Parent(node), tree_.Name(node), kSlotList, sink);
      if (!tree_.Contains(node) || !(tree_.Marks(node) & kMarkWanted) || !tree_.IsPlaced(node)) {
        continue;
      }
      // Its place could not be looked at: the nearest directory above it that is still where
      // the tree has it is listed again, which finds it or lets it go, and it is tried again.
      uint32_t above = tree_.Parent(node);
      while (above != DirectoryTree::root()) {
        const int fd = OpenByPath(above);
        if (fd >= 0) {
          close(fd);
          break;
        }
        above = tree_.Parent(above);
      }
      Mark(above, kMarkRelist);
      Mark(node, 0);
    }
    marking_.clear();
  }
}

void InotifyTranslator::Rewalk(ChangeSink& sink) {
  // Events were lost, and with them perhaps directories made, moved or removed: every directory
  // is listed again. Directories still there keep their watch.
  quiet_ = true;
  full_ = true;
  Walk(DirectoryTree::kNone, {}, 0, sink);
  quiet_ = false;
  full_ = false;
  // What the walk did not find again has left the tree, or its events are lost anyway.
  DropDetached();
  cachedNode_ = DirectoryTree::kNone;
}

void InotifyTranslator::NewDirectory(uint32_t parent, std::string_view name, ChangeSink& sink) {
  Walk(parent, name, kSlotReport, sink);
}

void InotifyTranslator::RemoveDirectory(uint32_t node, int goneWatch) {
  watches_.clear();
  tree_.Remove(node, &watches_);
  for (int wd : watches_) {
    if (wd != goneWatch) kernel_.RemoveWatch(wd);
  }
  ForgetRemoved();
  std::erase_if(lags_, [this](const Lag& lag) {
    return !tree_.Contains(lag.node) ||
           (lag.parent != DirectoryTree::kNone && !tree_.Contains(lag.parent));
  });
}

void InotifyTranslator::DetachDirectory(uint32_t node) {
  // Until they tell otherwise, the events still to be read see it where it was.
  if (LagOf(node) == nullptr) {
    lags_.push_back(Lag{node, tree_.Parent(node), std::string(tree_.Name(node))});
  }
  tree_.Detach(node);
  cachedNode_ = DirectoryTree::kNone;
}

void InotifyTranslator::DropDetached() {
  if (tree_.FirstChild(DirectoryTree::detached()) != DirectoryTree::kNone) {
    RemoveDirectory(DirectoryTree::detached(), -1);
  }
}

void InotifyTranslator::MoveDirectory(uint32_t moved, uint32_t parent, std::string_view name) {
  const uint32_t replaced = tree_.FindChild(parent, name);
  const bool placed = tree_.IsPlaced(moved);
  // A walk placed it already, or placed what it moves into, or what it is renamed over, where
  // they are now: the tree is ahead of this event, which only the names of later ones follow.
  // A detached one has no place but this.
  if (replaced == moved || (placed && LagOf(moved) != nullptr) || tree_.IsWithin(parent, moved) ||
      (replaced != DirectoryTree::kNone &&
       (LagOf(replaced) != nullptr || tree_.IsWithin(moved, replaced)))) {
    SetEventPlace(moved, parent, name);
    return;
  }
  // A directory renamed over an empty one, whose IN_IGNORED is still to come; or one a walk
  // found there, ahead of this event, which the walk after it places again.
  if (replaced != DirectoryTree::kNone) {
    tree_.Detach(replaced);
    cachedNode_ = DirectoryTree::kNone;
  }
  if (tree_.Contains(moved) && tree_.Relink(moved, parent, name) && !placed) {
    SetEventPlace(moved, parent, name);
  }
}

void InotifyTranslator::ResolvePendingMove() {
  pendingMove_ = false;
  const uint32_t node = tree_.NodeOfWatch(pendingWatch_);
  if (node == DirectoryTree::kNone || node == DirectoryTree::root()) return;
  // Moved where no watch saw it arrive: out of the tree, or into a directory not watched yet.
  // A walk that found it since, or finds it later, places it; else it goes when the queue is
  // drained. Where it was meanwhile no event tells.
  if (tree_.IsPlaced(node) && LagOf(node) == nullptr) {
    const int fd = OpenByPath(node);
    if (fd >= 0) {
      close(fd);  // back where it was, or never gone
    } else {
      DetachDirectory(node);
    }
  }
  SetEventPlace(node, DirectoryTree::kNone, {});
}

const InotifyTranslator::Lag* InotifyTranslator::LagOf(uint32_t node) const {
  for (const Lag& lag : lags_) {
    if (lag.node == node) return &lag;
  }
  return nullptr;
}

void InotifyTranslator::SetEventPlace(uint32_t node, uint32_t parent, std::string_view name) {
  cachedNode_ = DirectoryTree::kNone;
  const bool now = tree_.Parent(node) == parent && tree_.Name(node) == name;
  for (auto it = lags_.begin(); it != lags_.end(); ++it) {
    if (it->node != node) continue;
    if (now) {
      lags_.erase(it);
    } else {
      it->parent = parent;
      it->name.assign(name);
    }
    return;
  }
  if (!now) lags_.push_back(Lag{node, parent, std::string(name)});
}

uint32_t InotifyTranslator::EventChild(uint32_t parent, std::string_view name) const {
  for (const Lag& lag : lags_) {
    if (lag.parent == parent && lag.name == name) return lag.node;
  }
  const uint32_t child = tree_.FindChild(parent, name);
  return child != DirectoryTree::kNone && LagOf(child) == nullptr ? child : DirectoryTree::kNone;
}

bool InotifyTranslator::EventPath(uint32_t node, std::u16string* out) {
  if (lags_.empty()) {
    WidePath(node, out);
    return tree_.IsPlaced(node);
  }
  eventNames_.clear();
  for (uint32_t n = node; n != DirectoryTree::root();) {
    // Places from two instants may not add up to one tree: then the present one stands.
    if (!tree_.Contains(n) || n == DirectoryTree::detached() ||
        eventNames_.size() > tree_.size()) {
      WidePath(node, out);
      return n != DirectoryTree::kNone && n != DirectoryTree::detached();
    }
    const Lag* lag = LagOf(n);
    eventNames_.push_back(lag != nullptr ? std::string_view(lag->name) : tree_.Name(n));
    n = lag != nullptr ? lag->parent : tree_.Parent(n);
  }
  out->clear();
  for (size_t i = eventNames_.size(); i-- > 0;) AppendComponent(out, eventNames_[i]);
  return true;
}

void InotifyTranslator::ForgetLags() {
  lags_.clear();
  cachedNode_ = DirectoryTree::kNone;
}

void InotifyTranslator::Emit(uint32_t action, uint32_t node, std::string_view name,
                             ChangeSink& sink) {
  if (node != cachedNode_ || tree_.generation() != cachedGeneration_) {
    cachedKnown_ = EventPath(node, &cachedName_);
    cachedNode_ = node;
    cachedGeneration_ = tree_.generation();
  }
  // A rename is named as it was or not at all; the walk that found the directory where it is
  // now has reported what it holds there. A detached directory has no name now either.
  if (!cachedKnown_ && (action == kActionRenamedOldName || action == kActionRenamedNewName ||
                        !tree_.IsPlaced(node))) {
    return;
  }
  name_ = cachedName_;
  AppendComponent(&name_, name);
  if (name_.size() <= kLongestName) sink.Change(action, name_);
}

void InotifyTranslator::Consume(const void* bytes, size_t size, ChangeSink& sink) {
  const auto* at = static_cast<const char*>(bytes);
  while (size >= sizeof(inotify_event)) {
    inotify_event event;
    std::memcpy(&event, at, sizeof event);
    const size_t length = sizeof event + event.len;
    if (length > size) break;
    const char* name = at + sizeof event;
    Handle(event.wd, event.mask, event.cookie, std::string_view(name, strnlen(name, event.len)),
           sink);
    at += length;
    size -= length;
  }
  // The events read are applied: the tree now stands as the disk did when the last of them
  // happened, so what could not be placed before is looked at now.
  if (!marked_.empty()) Reconcile(sink);
}

void InotifyTranslator::QueueDrained() {
  if (pendingMove_) ResolvePendingMove();
  // Every event is read, and no walk found these again: they are gone from the tree.
  DropDetached();
  // Every event so far is read: the tree as it stands now is where they all happened.
  ForgetLags();
}

void InotifyTranslator::Handle(int wd, uint32_t mask, uint32_t cookie, std::string_view name,
                               ChangeSink& sink) {
  if (mask & IN_Q_OVERFLOW) {
    pendingMove_ = false;
    ForgetLags();
    sink.Lost();
    Rewalk(sink);
    return;
  }
  // Settled first: letting the moved directory go may take this event's own directory with it.
  if (pendingMove_ && !((mask & IN_MOVED_TO) && cookie == pendingCookie_)) ResolvePendingMove();
  const uint32_t node = tree_.NodeOfWatch(wd);
  // Events of a watch already let go (a directory moved away) still drain from the queue.
  if (node == DirectoryTree::kNone) return;
  if (mask & IN_IGNORED) {
    RemoveDirectory(node, wd);
    return;
  }
  // A directory's change to itself; its parent reports it by name.
  if (name.empty()) return;
  const bool isDirectory = (mask & IN_ISDIR) != 0;
  if (mask & IN_CREATE) {
    Emit(kActionAdded, node, name, sink);
    if (isDirectory) NewDirectory(node, name, sink);
  } else if (mask & IN_DELETE) {
    // A removed directory's watches go with its IN_IGNORED.
    Emit(kActionRemoved, node, name, sink);
  } else if (mask & IN_MOVED_FROM) {
    Emit(kActionRenamedOldName, node, name, sink);
    if (isDirectory) {
      const uint32_t moved = EventChild(node, name);
      if (moved != DirectoryTree::kNone) {
        pendingMove_ = true;
        pendingCookie_ = cookie;
        pendingWatch_ = tree_.WatchOf(moved);
      }
    }
  } else if (mask & IN_MOVED_TO) {
    Emit(kActionRenamedNewName, node, name, sink);
    if (!isDirectory) return;
    const bool paired = pendingMove_ && cookie == pendingCookie_;
    pendingMove_ = false;
    const uint32_t moved = paired ? tree_.NodeOfWatch(pendingWatch_) : DirectoryTree::kNone;
    if (moved != DirectoryTree::kNone) MoveDirectory(moved, node, name);
    // Moved in, or within the tree: what it holds is reported under its new name, and the
    // directory there now is checked against the one the tree has.
    NewDirectory(node, name, sink);
  } else if (mask & (IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB)) {
    Emit(kActionModified, node, name, sink);
  }
}

}  // namespace plat::host
