#include "platform/linux/inotify_translator.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/directory_watch.h"
#include "platform/linux/drive_table.h"

namespace plat::host {
namespace {

// The longest name a change record may carry: the reader copies it into a name buffer of
// 32,768 characters with its terminator.
constexpr size_t kLongestName = 32767;

void AppendComponent(std::u16string* out, std::string_view hostName) {
  if (!out->empty()) out->push_back(u'\\');
  out->append(HostNameToWide(hostName));
}

}  // namespace

// Lists one directory during a walk: directories found join the tree and the walk; with
// reporting on, every entry is reported as added.
class InotifyTranslator::Lister final : public DirectoryEntryVisitor {
 public:
  Lister(InotifyTranslator& owner, DirectoryTree& tree, bool report, ChangeSink& sink)
      : owner_(owner), tree_(tree), report_(report), sink_(sink) {}
  uint32_t node = DirectoryTree::kNone;

  void Entry(std::string_view name, bool isDirectory) override {
    if (report_) {
      std::u16string& full = owner_.name_;
      full = owner_.directoryName_;
      AppendComponent(&full, name);
      if (full.size() <= kLongestName) sink_.Change(kActionAdded, full);
    }
    if (isDirectory) owner_.stack_.push_back(tree_.AddChild(node, name));
  }

 private:
  InotifyTranslator& owner_;
  DirectoryTree& tree_;
  bool report_;
  ChangeSink& sink_;
};

InotifyTranslator::InotifyTranslator(InotifyKernel& kernel, std::string_view rootPath)
    : kernel_(kernel), rootPath_(rootPath), rootPrefix_(rootPath) {
  while (!rootPrefix_.empty() && rootPrefix_.back() == '/') rootPrefix_.pop_back();
}

int InotifyTranslator::WatchTree(ChangeSink& sink) {
  rootError_ = 0;
  Walk(tree_, DirectoryTree::root(), false, sink);
  return rootError_;
}

const char* InotifyTranslator::HostPath(const DirectoryTree& tree, uint32_t node) {
  if (node == DirectoryTree::root()) return rootPath_.c_str();
  chain_.clear();
  for (uint32_t n = node; n != DirectoryTree::root(); n = tree.Parent(n)) chain_.push_back(n);
  path_ = rootPrefix_;
  for (size_t i = chain_.size(); i-- > 0;) {
    path_.push_back('/');
    path_.append(tree.Name(chain_[i]));
  }
  return path_.c_str();
}

void InotifyTranslator::WidePath(const DirectoryTree& tree, uint32_t node, std::u16string* out) {
  out->clear();
  chain_.clear();
  for (uint32_t n = node; n != DirectoryTree::root(); n = tree.Parent(n)) chain_.push_back(n);
  for (size_t i = chain_.size(); i-- > 0;) AppendComponent(out, tree.Name(chain_[i]));
}

void InotifyTranslator::Walk(DirectoryTree& tree, uint32_t start, bool report, ChangeSink& sink) {
  Lister lister(*this, tree, report, sink);
  stack_.assign(1, start);
  while (!stack_.empty()) {
    const uint32_t node = stack_.back();
    stack_.pop_back();
    const bool isRoot = node == DirectoryTree::root();
    const char* path = HostPath(tree, node);
    // Below the root a symbolic link is an entry, never a directory to enter.
    const uint32_t mask = kWatchedChanges | IN_ONLYDIR | (isRoot ? 0 : IN_DONT_FOLLOW);
    const int wd = kernel_.AddWatch(path, mask);
    if (wd < 0) {
      if (wd == -ENOSPC) {
        WidePath(tree, node, &directoryName_);
        sink.Refused(directoryName_);
      }
      if (isRoot) rootError_ = -wd;
      tree.Remove(node, nullptr);
      continue;
    }
    // Reached a second time (a bind mount, or a directory moved while we looked): its first
    // place stands, and entering it again could loop.
    if (!tree.SetWatch(node, wd)) {
      tree.Remove(node, nullptr);
      continue;
    }
    if (report) WidePath(tree, node, &directoryName_);
    lister.node = node;
    // The watch came first, so whatever appears after this listing is an event.
    kernel_.ListDirectory(path, isRoot, lister);
  }
}

void InotifyTranslator::Rewalk(ChangeSink& sink) {
  // Events were lost, and with them perhaps directories made, moved or removed: build the tree
  // anew. Directories still watched get their old watch back from the kernel.
  DirectoryTree fresh;
  Walk(fresh, DirectoryTree::root(), false, sink);
  watches_.clear();
  tree_.AllWatches(&watches_);
  for (int wd : watches_) {
    if (fresh.NodeOfWatch(wd) == DirectoryTree::kNone) kernel_.RemoveWatch(wd);
  }
  tree_ = std::move(fresh);
  cachedNode_ = DirectoryTree::kNone;
}

void InotifyTranslator::NewDirectory(uint32_t parent, std::string_view name, ChangeSink& sink) {
  Walk(tree_, tree_.AddChild(parent, name), true, sink);
}

void InotifyTranslator::RemoveDirectory(uint32_t node, int goneWatch) {
  watches_.clear();
  tree_.Remove(node, &watches_);
  for (int wd : watches_) {
    if (wd != goneWatch) kernel_.RemoveWatch(wd);
  }
}

void InotifyTranslator::ResolvePendingMove() {
  pendingMove_ = false;
  const uint32_t node = tree_.NodeOfWatch(pendingWatch_);
  if (node != DirectoryTree::kNone && node != DirectoryTree::root()) RemoveDirectory(node, -1);
}

void InotifyTranslator::Emit(uint32_t action, uint32_t node, std::string_view name,
                             ChangeSink& sink) {
  if (node != cachedNode_ || tree_.generation() != cachedGeneration_) {
    WidePath(tree_, node, &cachedName_);
    cachedNode_ = node;
    cachedGeneration_ = tree_.generation();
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
}

void InotifyTranslator::QueueDrained() {
  if (pendingMove_) ResolvePendingMove();
}

void InotifyTranslator::Handle(int wd, uint32_t mask, uint32_t cookie, std::string_view name,
                               ChangeSink& sink) {
  if (mask & IN_Q_OVERFLOW) {
    pendingMove_ = false;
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
      const uint32_t moved = tree_.FindChild(node, name);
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
    // A directory renamed over an empty one: the old one's IN_IGNORED is still to come.
    const uint32_t replaced = tree_.FindChild(node, name);
    if (replaced != DirectoryTree::kNone && tree_.WatchOf(replaced) != pendingWatch_) {
      RemoveDirectory(replaced, -1);
    }
    const uint32_t moved = paired ? tree_.NodeOfWatch(pendingWatch_) : DirectoryTree::kNone;
    if (moved == DirectoryTree::kNone) {
      NewDirectory(node, name, sink);
    } else {
      tree_.Relink(moved, node, name);
    }
  } else if (mask & (IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB)) {
    Emit(kActionModified, node, name, sink);
  }
}

}  // namespace plat::host
