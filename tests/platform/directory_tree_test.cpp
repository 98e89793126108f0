#include "platform/linux/directory_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace plat::host {
namespace {

constexpr uint32_t kNone = DirectoryTree::kNone;

// Climbs from the node to the root, putting each name in front, so the root itself gives an empty
// string. The node must be in the tree, as only reaching the root ends the loop.
std::string PathOf(const DirectoryTree& tree, uint32_t node) {
  std::string path;
  for (; node != DirectoryTree::root(); node = tree.Parent(node)) {
    path = std::string("/").append(tree.Name(node)) + path;
  }
  return path;
}

TEST(DirectoryTreeTest, RemovingADirectoryLetsGoOfEveryWatchBelowIt) {
  DirectoryTree tree;
  ASSERT_TRUE(tree.SetWatch(DirectoryTree::root(), 1));
  const uint32_t a = tree.AddChild(DirectoryTree::root(), "a");
  const uint32_t a1 = tree.AddChild(a, "a1");
  const uint32_t x = tree.AddChild(a1, "x");
  const uint32_t y = tree.AddChild(a1, "y");
  const uint32_t a2 = tree.AddChild(a, "a2");
  const uint32_t b = tree.AddChild(DirectoryTree::root(), "b");
  const uint32_t b1 = tree.AddChild(b, "b1");
  int wd = 2;
  // Numbers follow the list: a=2, a1=3, x=4, y=5, a2=6, b=7, b1=8, with the root at 1.
  for (uint32_t node : {a, a1, x, y, a2, b, b1}) ASSERT_TRUE(tree.SetWatch(node, wd++));

  std::vector<int> removed;
  tree.Remove(a, &removed);
  // Sorted because the order in which Remove reports watches is not part of what is tested.
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, (std::vector<int>{2, 3, 4, 5, 6}));
  for (int gone : removed) EXPECT_EQ(tree.NodeOfWatch(gone), kNone) << gone;
  EXPECT_EQ(tree.FindChild(DirectoryTree::root(), "a"), kNone);
  EXPECT_EQ(tree.NodeOfWatch(8), b1);
  EXPECT_EQ(PathOf(tree, b1), "/b/b1");
  // The root, b and b1.
  EXPECT_EQ(tree.size(), 3u);

  // Freed places are taken again by new directories, each with its own name and parent.
  const uint32_t c = tree.AddChild(b1, "c");
  const uint32_t d = tree.AddChild(c, "d");
  EXPECT_EQ(PathOf(tree, d), "/b/b1/c/d");
  EXPECT_EQ(tree.FindChild(b1, "c"), c);

  removed.clear();
  tree.Remove(DirectoryTree::root(), &removed);
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, (std::vector<int>{1, 7, 8}));
  // Removing the root gives up its watch and everything below it, but the root node itself stays.
  EXPECT_EQ(tree.size(), 1u);
  EXPECT_EQ(tree.NodeOfWatch(1), kNone);
}

TEST(DirectoryTreeTest, RelinkedDirectoryKeepsWhatIsBelowItAndNamesSurviveCompaction) {
  DirectoryTree tree;
  const uint32_t a = tree.AddChild(DirectoryTree::root(), "a");
  const uint32_t b = tree.AddChild(DirectoryTree::root(), "b");
  const uint32_t moving = tree.AddChild(a, "m");
  const uint32_t inside = tree.AddChild(moving, "inside");
  std::vector<uint32_t> others;
  for (int i = 0; i < 100; ++i) others.push_back(tree.AddChild(b, "other" + std::to_string(i)));
  // Enough renames to make the old names outweigh the live ones many times over.
  std::string name;
  for (int i = 0; i < 20000; ++i) {
    name = "renamed-with-a-long-name-" + std::to_string(i);
    tree.Relink(moving, i % 2 ? a : b, name);
  }
  // The last round, i = 19999, is odd, so the directory ends up under a.
  EXPECT_EQ(PathOf(tree, inside), "/a/" + name + "/inside");
  EXPECT_EQ(tree.FindChild(a, name), moving);
  EXPECT_EQ(tree.FindChild(b, name), kNone);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(PathOf(tree, others[i]), "/b/other" + std::to_string(i));
}

// A detached directory keeps what it holds and its watches, is found by none of its old names,
// and is placed again by a relink; the root's removal takes it along.
TEST(DirectoryTreeTest, DetachedDirectoryKeepsItsWatchesUntilPlacedOrRemoved) {
  DirectoryTree tree;
  const uint32_t a = tree.AddChild(DirectoryTree::root(), "a");
  const uint32_t inside = tree.AddChild(a, "inside");
  const uint32_t other = tree.AddChild(DirectoryTree::root(), "other");
  ASSERT_TRUE(tree.SetWatch(a, 2) && tree.SetWatch(inside, 3) && tree.SetWatch(other, 4));
  EXPECT_FALSE(tree.Detach(DirectoryTree::root()));
  EXPECT_FALSE(tree.Detach(DirectoryTree::detached()));

  ASSERT_TRUE(tree.Detach(a));
  EXPECT_EQ(tree.FindChild(DirectoryTree::root(), "a"), kNone);
  EXPECT_FALSE(tree.IsPlaced(a));
  EXPECT_FALSE(tree.IsPlaced(inside));
  EXPECT_TRUE(tree.IsPlaced(other));
  EXPECT_EQ(tree.NodeOfWatch(3), inside);
  EXPECT_EQ(tree.size(), 4u);

  // A directory below it placed on its own leaves it; then it is placed itself, under a name.
  ASSERT_TRUE(tree.Relink(inside, other, "in"));
  EXPECT_EQ(PathOf(tree, inside), "/other/in");
  ASSERT_TRUE(tree.Relink(a, inside, "a"));
  EXPECT_TRUE(tree.IsPlaced(a));
  EXPECT_EQ(PathOf(tree, a), "/other/in/a");

  ASSERT_TRUE(tree.Detach(other));
  std::vector<int> removed;
  tree.Remove(DirectoryTree::root(), &removed);
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, (std::vector<int>{2, 3, 4}));
  EXPECT_EQ(tree.size(), 1u);
  EXPECT_EQ(tree.FirstChild(DirectoryTree::detached()), kNone);
}

// The translator keeps its marks on directories across moves; a place freed by a removed
// directory must not hand them to the next one.
TEST(DirectoryTreeTest, MarksMoveWithTheirDirectoryAndNeverPassToTheNextOne) {
  DirectoryTree tree;
  const uint32_t a = tree.AddChild(DirectoryTree::root(), "a");
  const uint32_t b = tree.AddChild(a, "b");
  const uint32_t c = tree.AddChild(DirectoryTree::root(), "c");
  tree.SetMarks(b, 5);
  tree.Relink(b, c, "b2");
  EXPECT_EQ(tree.Marks(b), 5);
  EXPECT_TRUE(tree.IsWithin(b, c));
  EXPECT_TRUE(tree.IsWithin(b, b));
  EXPECT_FALSE(tree.IsWithin(b, a));
  EXPECT_FALSE(tree.IsWithin(c, b));
  EXPECT_EQ(tree.FirstChild(c), b);
  EXPECT_EQ(tree.NextSibling(b), kNone);

  // Takes b along, as it now lies below c; the list of removed watches may be null.
  tree.Remove(c, nullptr);
  EXPECT_FALSE(tree.Contains(b));
  EXPECT_TRUE(tree.Contains(a));
  const uint32_t reused = tree.AddChild(a, "new");
  // Two places are free here, and either may be taken first.
  EXPECT_TRUE(reused == b || reused == c);
  EXPECT_TRUE(tree.Contains(reused));
  EXPECT_EQ(tree.Marks(reused), 0);
  EXPECT_EQ(PathOf(tree, reused), "/a/new");
}

TEST(DirectoryTreeTest, WatchNumbersAreFoundWhateverTheirOrderAndAfterManyRemovals) {
  DirectoryTree tree;
  std::vector<uint32_t> nodes;
  for (int i = 0; i < 5000; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "d%d", i);
    // For example, i = 998 gets 1098, i = 999 gets 1 and i = 1000 gets 1100.
    nodes.push_back(tree.AddChild(DirectoryTree::root(), name));
    // Mostly rising, as the kernel hands them out, with a few lower ones after a wrap.
    ASSERT_TRUE(tree.SetWatch(nodes.back(), i % 1000 == 999 ? i / 1000 + 1 : 100 + i));
  }
  // 101 already belongs to nodes[1].
  EXPECT_FALSE(tree.SetWatch(nodes[0], 101));  // another directory's watch
  for (int i = 0; i < 4000; ++i) tree.Remove(nodes[i], nullptr);
  for (int i = 0; i < 5000; ++i) {
    const int wd = i % 1000 == 999 ? i / 1000 + 1 : 100 + i;
    // Still found are 5, held by i = 4999, and 4100 to 5098.
    EXPECT_EQ(tree.NodeOfWatch(wd), i < 4000 ? kNone : nodes[i]) << i;
  }
}

}  // namespace
}  // namespace plat::host
