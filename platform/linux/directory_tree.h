#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plat::host {

// The watched directories of one tree. Each directory knows its parent and its own name, so a
// directory moved inside the tree is a single relink whatever lies below it, and a path is
// built by walking up. A directory costs about 36 bytes plus its name: trees of 100,000
// directories are watched.
class DirectoryTree {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;

  DirectoryTree();

  static constexpr uint32_t root() { return 0; }
  // A second top, no directory itself: directories whose place is not known for now hang below
  // it with what they hold and keep their watches until they are placed again or let go.
  static constexpr uint32_t detached() { return 1; }
  // A new directory under `parent`, not yet watched.
  uint32_t AddChild(uint32_t parent, std::string_view name);
  // Removes `node` and everything below it; each watch removed is appended to `watches`. The
  // root itself stays, without its watch, and takes the detached directories with it; detached()
  // stays too, empty.
  void Remove(uint32_t node, std::vector<int>* watches);
  // Moves `node` with everything below it under detached(), keeping its name and watches. False,
  // changing nothing, for either top or a directory not in the tree.
  bool Detach(uint32_t node);
  // True when the root is above `node` (or is `node`): it is not detached.
  bool IsPlaced(uint32_t node) const;
  // False, changing nothing, unless both are directories of the tree and `parent` lies outside
  // `node`. A detached directory is placed again this way.
  bool Relink(uint32_t node, uint32_t parent, std::string_view name);
  // The child of `parent` with that name, kNone when there is none.
  uint32_t FindChild(uint32_t parent, std::string_view name) const;
  // True while `node` names a directory of the tree (removed ones are reused by later ones), or
  // is one of the two tops.
  bool Contains(uint32_t node) const {
    return node < nodes_.size() && nodes_[node].parent != kFree;
  }
  // True when `node` is `ancestor` or lies below it.
  bool IsWithin(uint32_t node, uint32_t ancestor) const;
  uint32_t FirstChild(uint32_t node) const { return nodes_[node].firstChild; }
  uint32_t NextSibling(uint32_t node) const { return nodes_[node].nextSibling; }
  // False when `wd` already belongs to another directory (the same directory reached twice,
  // through a bind mount for example).
  bool SetWatch(uint32_t node, int wd);
  uint32_t NodeOfWatch(int wd) const;
  int WatchOf(uint32_t node) const { return nodes_[node].wd; }
  uint32_t Parent(uint32_t node) const { return nodes_[node].parent; }
  std::string_view Name(uint32_t node) const {
    return std::string_view(names_).substr(nodes_[node].nameOffset, nodes_[node].nameLength);
  }
  // Bits the owner keeps on a directory, not looked at here; a new directory has none.
  uint16_t Marks(uint32_t node) const { return nodes_[node].marks; }
  void SetMarks(uint32_t node, uint16_t marks) { nodes_[node].marks = marks; }
  // The directories, detached ones included.
  size_t size() const { return live_; }
  // Changes whenever a directory's path may have changed or a directory was removed.
  uint64_t generation() const { return generation_; }

 private:
  struct Node {
    uint32_t parent;
    uint32_t firstChild;
    uint32_t nextSibling;  // also links free nodes
    uint32_t prevSibling;
    int32_t wd;
    uint32_t nameOffset;
    uint16_t nameLength;  // a Linux name has at most 255 bytes
    uint16_t marks;
  };
  struct WatchEntry {
    int32_t wd;
    uint32_t node;  // kNone once removed
  };
  static constexpr uint32_t kFree = UINT32_MAX - 1;

  void Link(uint32_t node, uint32_t parent);
  void Unlink(uint32_t node);
  void SetName(uint32_t node, std::string_view name);
  void ForgetWatch(int wd);
  void CompactNames();

  std::vector<Node> nodes_;
  uint32_t freeHead_ = kNone;
  size_t live_ = 0;
  // Names side by side in one string; moved or removed directories leave garbage that is
  // compacted once it outweighs the live names.
  std::string names_;
  size_t liveNameBytes_ = 0;
  // Sorted by wd. The kernel hands out ever larger numbers, so adding is an append; removed
  // entries are marked and swept in bulk.
  std::vector<WatchEntry> watches_;
  size_t removedWatches_ = 0;
  uint64_t generation_ = 0;
};

}  // namespace plat::host
