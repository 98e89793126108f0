/*
 * Keeps a tree of directories in one vector, where a directory's index is its handle and parent,
 * child and sibling links are indexes too. Freed slots form a list threaded through nextSibling
 * and are handed out again by AddChild. Names lie in one shared string and watches in a second,
 * sorted vector; both gather dead entries that are swept in bulk. Removing, detaching and
 * relinking raise the generation, while adding does not, as no existing path changes.
 */
#include "platform/linux/directory_tree.h"

#include <algorithm>

namespace plat::host {

DirectoryTree::DirectoryTree() {
  // The order fixes the indexes 0 and 1. A parent of kNone ends every upward walk.
  nodes_.push_back(Node{kNone, kNone, kNone, kNone, -1, 0, 0, 0});  // root()
  nodes_.push_back(Node{kNone, kNone, kNone, kNone, -1, 0, 0, 0});  // detached()
  // The root counts as a directory, the detached top does not.
  live_ = 1;
}

uint32_t DirectoryTree::AddChild(uint32_t parent, std::string_view name) {
  uint32_t node;
  if (freeHead_ != kNone) {
    node = freeHead_;
    freeHead_ = nodes_[node].nextSibling;
  } else {
    node = static_cast<uint32_t>(nodes_.size());
    nodes_.push_back(Node{});
  }
  // A reused slot still holds its old watch number and marks. The zero name length also keeps
  // SetName from subtracting bytes already given up.
  nodes_[node] = Node{kNone, kNone, kNone, kNone, -1, 0, 0, 0};
  ++live_;
  SetName(node, name);
  Link(node, parent);
  return node;
}

void DirectoryTree::Link(uint32_t node, uint32_t parent) {
  Node& n = nodes_[node];
  n.parent = parent;
  n.prevSibling = kNone;
  n.nextSibling = nodes_[parent].firstChild;
  if (n.nextSibling != kNone) nodes_[n.nextSibling].prevSibling = node;
  nodes_[parent].firstChild = node;
}

void DirectoryTree::Unlink(uint32_t node) {
  Node& n = nodes_[node];
  if (n.prevSibling != kNone) {
    nodes_[n.prevSibling].nextSibling = n.nextSibling;
  } else {
    nodes_[n.parent].firstChild = n.nextSibling;
  }
  if (n.nextSibling != kNone) nodes_[n.nextSibling].prevSibling = n.prevSibling;
}

void DirectoryTree::SetName(uint32_t node, std::string_view name) {
  Node& n = nodes_[node];
  liveNameBytes_ -= n.nameLength;
  // The old bytes stay behind as garbage. Appending may move the string, so views from Name() do
  // not outlast this call.
  n.nameOffset = static_cast<uint32_t>(names_.size());
  n.nameLength = static_cast<uint16_t>(name.size());
  names_.append(name);
  liveNameBytes_ += name.size();
}

void DirectoryTree::Remove(uint32_t node, std::vector<int>* watches) {
  if (node >= nodes_.size() || nodes_[node].parent == kFree) return;
  if (node == root() || node == detached()) {
    // The detached top is emptied first, so its watches are reported too.
    if (node == root()) Remove(detached(), watches);
    while (nodes_[node].firstChild != kNone) Remove(nodes_[node].firstChild, watches);
    if (nodes_[node].wd >= 0) {
      if (watches) watches->push_back(nodes_[node].wd);
      ForgetWatch(nodes_[node].wd);
      nodes_[node].wd = -1;
    }
    ++generation_;
    return;
  }
  Unlink(node);
  // Depth first without recursion: a deep tree must not exhaust the stack.
  uint32_t current = node;
  nodes_[node].nextSibling = kNone;  // the walk stops at the removed directory's own level
  // Unlink leaves the parent field as it was, so it can serve as the end mark.
  const uint32_t stop = nodes_[node].parent;
  while (current != stop) {
    Node& n = nodes_[current];
    if (n.firstChild != kNone) {
      current = n.firstChild;
      continue;
    }
    const uint32_t next = n.nextSibling != kNone ? n.nextSibling : n.parent;
    // Clearing the child link makes the parent look like a leaf when the walk returns to it. With
    // A holding B then C, the order freed is B, C, A. The stop directory keeps its link, as its
    // other children remain.
    if (next == n.parent && next != stop) nodes_[next].firstChild = kNone;
    if (n.wd >= 0) {
      if (watches) watches->push_back(n.wd);
      ForgetWatch(n.wd);
    }
    liveNameBytes_ -= n.nameLength;
    n.parent = kFree;
    n.nameLength = 0;
    n.nextSibling = freeHead_;
    freeHead_ = current;
    --live_;
    current = next;
  }
  ++generation_;
  // With 100,000 live bytes this compacts once the string exceeds 265,536; the fixed slack spares
  // small trees frequent copying.
  if (names_.size() > 2 * liveNameBytes_ + 65536) CompactNames();
}

bool DirectoryTree::Detach(uint32_t node) {
  if (node == root() || node == detached() || !Contains(node)) return false;
  Unlink(node);
  Link(node, detached());
  ++generation_;
  return true;
}

bool DirectoryTree::IsPlaced(uint32_t node) const {
  while (nodes_[node].parent != kNone) node = nodes_[node].parent;
  return node == root();
}

bool DirectoryTree::Relink(uint32_t node, uint32_t parent, std::string_view name) {
  // Placing a directory below itself would close a loop that upward walks never leave.
  if (node == root() || node == detached() || !Contains(node) || !Contains(parent) ||
      IsWithin(parent, node)) {
    return false;
  }
  Unlink(node);
  Link(node, parent);
  SetName(node, name);
  ++generation_;
  if (names_.size() > 2 * liveNameBytes_ + 65536) CompactNames();
  return true;
}

uint32_t DirectoryTree::FindChild(uint32_t parent, std::string_view name) const {
  for (uint32_t child = nodes_[parent].firstChild; child != kNone;
       child = nodes_[child].nextSibling) {
    if (Name(child) == name) return child;
  }
  return kNone;
}

bool DirectoryTree::IsWithin(uint32_t node, uint32_t ancestor) const {
  for (; node != kNone; node = nodes_[node].parent) {
    if (node == ancestor) return true;
  }
  return false;
}

bool DirectoryTree::SetWatch(uint32_t node, int wd) {
  auto it = std::lower_bound(watches_.begin(), watches_.end(), wd,
                             [](const WatchEntry& e, int w) { return e.wd < w; });
  if (it != watches_.end() && it->wd == wd) {
    // A number in use stays with its directory; setting it again there succeeds.
    if (it->node != kNone) return it->node == node;
    it->node = node;
    --removedWatches_;
  } else {
    watches_.insert(it, WatchEntry{wd, node});
  }
  nodes_[node].wd = wd;
  return true;
}

uint32_t DirectoryTree::NodeOfWatch(int wd) const {
  auto it = std::lower_bound(watches_.begin(), watches_.end(), wd,
                             [](const WatchEntry& e, int w) { return e.wd < w; });
  return it != watches_.end() && it->wd == wd ? it->node : kNone;
}

void DirectoryTree::ForgetWatch(int wd) {
  auto it = std::lower_bound(watches_.begin(), watches_.end(), wd,
                             [](const WatchEntry& e, int w) { return e.wd < w; });
  // An entry already marked must not be counted twice.
  if (it == watches_.end() || it->wd != wd || it->node == kNone) return;
  it->node = kNone;
  // With 10,000 entries the sweep comes at the 6,025th mark.
  if (++removedWatches_ > watches_.size() / 2 + 1024) {
    std::erase_if(watches_, [](const WatchEntry& e) { return e.node == kNone; });
    removedWatches_ = 0;
  }
}

void DirectoryTree::CompactNames() {
  std::string compact;
  compact.reserve(liveNameBytes_);
  for (Node& n : nodes_) {
    // Freed slots have no name to carry over.
    if (n.parent == kFree) continue;
    const uint32_t offset = static_cast<uint32_t>(compact.size());
    compact.append(names_, n.nameOffset, n.nameLength);
    n.nameOffset = offset;
  }
  names_.swap(compact);
}

}  // namespace plat::host
