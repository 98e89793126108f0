#include "platform/linux/inotify_translator.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/directory_watch.h"
#include "tests/platform/change_records_support.h"
#include "tests/support/test_support.h"

namespace plat::host {
namespace {

// Watches handed out by script over the test's real directories: each path gets its own watch
// number once, as the kernel gives one inode one watch per instance.
class ScriptedKernel final : public InotifyKernel {
 public:
  std::map<std::string, int> watchOf;
  std::set<std::string> refuse;  // answered with ENOSPC
  std::vector<std::string> added;
  std::vector<uint32_t> masks;
  std::vector<int> removed;

  int AddWatch(const char* path, uint32_t mask) override {
    added.push_back(path);
    masks.push_back(mask);
    if (refuse.count(path) != 0) return -ENOSPC;
    auto [it, inserted] = watchOf.emplace(path, nextWatch_);
    if (inserted) ++nextWatch_;
    return it->second;
  }
  void RemoveWatch(int wd) override { removed.push_back(wd); }
  int ListDirectory(const char* path, bool followLink, DirectoryEntryVisitor& visitor) override {
    return ListHostDirectory(path, followLink, visitor);
  }

 private:
  int nextWatch_ = 1;
};

class RecordingSink final : public ChangeSink {
 public:
  std::vector<ChangeRecord> changes;
  int lost = 0;
  std::vector<std::u16string> refused;

  void Change(uint32_t action, std::u16string_view name) override {
    changes.push_back({action, std::u16string(name)});
  }
  void Lost() override { ++lost; }
  void Refused(std::u16string_view name) override { refused.emplace_back(name); }
};

// inotify_event records byte for byte as read() returns them: each name NUL-padded to a
// multiple of 16 bytes, its length field counting the padding.
class EventBytes {
 public:
  EventBytes& Add(int wd, uint32_t mask, const std::string& name = "", uint32_t cookie = 0) {
    inotify_event event{};
    event.wd = wd;
    event.mask = mask;
    event.cookie = cookie;
    event.len = name.empty() ? 0 : static_cast<uint32_t>((name.size() + 16) & ~size_t{15});
    bytes_.append(reinterpret_cast<const char*>(&event), sizeof event);
    bytes_.append(name);
    bytes_.append(event.len - name.size(), '\0');
    return *this;
  }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// A real directory tree watched through the scripted kernel.
struct WatchedTree {
  TempDir dir;
  ScriptedKernel kernel;
  RecordingSink sink;
  std::unique_ptr<InotifyTranslator> translator;

  void MakeDirectories(std::initializer_list<const char*> relatives) {
    for (const char* r : relatives) std::filesystem::create_directories(dir.hostPath(r));
  }
  int Watch() {
    translator = std::make_unique<InotifyTranslator>(kernel, dir.host());
    return translator->WatchTree(sink);
  }
  int Wd(const std::string& relative) const {
    return kernel.watchOf.at(relative.empty() ? dir.host() : dir.hostPath(relative));
  }
  std::vector<ChangeRecord> Feed(const EventBytes& events) {
    sink.changes.clear();
    translator->Consume(events.bytes().data(), events.bytes().size(), sink);
    return sink.changes;
  }
  bool WasAdded(const std::string& relative) const {
    return std::count(kernel.added.begin(), kernel.added.end(), dir.hostPath(relative)) != 0;
  }
};

TEST(InotifyTranslatorTest, EventsBecomeChangesNamedFromTheWatchedDirectory) {
  WatchedTree tree;
  tree.MakeDirectories({"a/b"});
  ASSERT_EQ(tree.Watch(), 0);
  struct Case {
    const char* directory;
    uint32_t mask;
    std::string name;
    std::vector<ChangeRecord> expected;
  };
  const std::vector<Case> cases = {
      {"", IN_CREATE, "x.php", {{1, u"x.php"}}},
      {"", IN_DELETE, "x.php", {{2, u"x.php"}}},
      {"", IN_MODIFY, "x.php", {{3, u"x.php"}}},
      {"", IN_CLOSE_WRITE, "y.php", {{3, u"y.php"}}},
      {"", IN_ATTRIB, "x.php", {{3, u"x.php"}}},
      {"", IN_MOVED_FROM, "x.php", {{4, u"x.php"}}},
      {"", IN_MOVED_TO, "z.php", {{5, u"z.php"}}},
      {"a/b", IN_MODIFY, "deep.php", {{3, u"a\\b\\deep.php"}}},
      // Directories follow the same mapping, named by their parent.
      {"a", IN_ATTRIB | IN_ISDIR, "b", {{3, u"a\\b"}}},
      {"a", IN_DELETE | IN_ISDIR, "gone", {{2, u"a\\gone"}}},
      // A directory's change to itself comes again, by name, from its parent.
      {"a/b", IN_ATTRIB, "", {}},
      // Linux names that are no valid UTF-8 or hold drive-path separators stay one name.
      {"a", IN_CREATE, "bad\xFF\x80.php", {{1, u"a\\bad\xDCFF\xDC80.php"}}},
      {"", IN_CREATE, "p\\q:r.php", {{1, u"p\uF05Cq\uF03Ar.php"}}},
      {"", IN_CREATE, Utf8(u8"新闻页.php"), {{1, u"新闻页.php"}}},
  };
  EventBytes all;
  std::vector<ChangeRecord> allExpected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " in '" + c.directory + "'");
    EventBytes one;
    one.Add(tree.Wd(c.directory), c.mask, c.name);
    EXPECT_EQ(tree.Feed(one), c.expected);
    all.Add(tree.Wd(c.directory), c.mask, c.name);
    allExpected.insert(allExpected.end(), c.expected.begin(), c.expected.end());
  }
  // The same events in one read, in order.
  EXPECT_EQ(tree.Feed(all), allExpected);
  // A watch number the instance never gave out (or let go of) says nothing.
  EXPECT_TRUE(tree.Feed(EventBytes().Add(999, IN_CREATE, "x.php")).empty());
}

TEST(InotifyTranslatorTest, FirstWalkWatchesEveryDirectoryButNoLinkedOne) {
  WatchedTree tree;
  tree.MakeDirectories({"a/b/c", "d"});
  tree.dir.write("a/file.php", "x");
  ASSERT_EQ(symlink(tree.dir.hostPath("a/b").c_str(), tree.dir.hostPath("d/link").c_str()), 0);
  ASSERT_EQ(tree.Watch(), 0);
  std::set<std::string> added(tree.kernel.added.begin(), tree.kernel.added.end());
  EXPECT_EQ(added, (std::set<std::string>{tree.dir.host(), tree.dir.hostPath("a"),
                                          tree.dir.hostPath("a/b"), tree.dir.hostPath("a/b/c"),
                                          tree.dir.hostPath("d")}));
  for (size_t i = 0; i < tree.kernel.added.size(); ++i) {
    const bool root = tree.kernel.added[i] == tree.dir.host();
    EXPECT_EQ(tree.kernel.masks[i], kWatchedChanges | IN_ONLYDIR | (root ? 0 : IN_DONT_FOLLOW));
  }
  EXPECT_TRUE(tree.sink.changes.empty());
  EXPECT_EQ(tree.translator->WatchedDirectories(), 5u);
}

// Whatever a new directory held before its watch existed is reported as added, down to the
// last level; links are reported but not entered.
TEST(InotifyTranslatorTest, NewDirectoryIsWatchedAndWhatItHoldsIsReported) {
  for (uint32_t arrival : {uint32_t{IN_CREATE}, uint32_t{IN_MOVED_TO}}) {
    SCOPED_TRACE(arrival == IN_CREATE ? "created" : "moved in");
    WatchedTree tree;
    tree.MakeDirectories({"top"});
    ASSERT_EQ(tree.Watch(), 0);
    tree.MakeDirectories({"top/n/m/deeper"});
    tree.dir.write("top/n/f.php", "x");
    tree.dir.write("top/n/m/g.php", "x");
    ASSERT_EQ(symlink("m", tree.dir.hostPath("top/n/link").c_str()), 0);

    std::vector<ChangeRecord> changes =
        tree.Feed(EventBytes().Add(tree.Wd("top"), arrival | IN_ISDIR, "n", 5));
    ASSERT_FALSE(changes.empty());
    EXPECT_EQ(changes[0], (ChangeRecord{arrival == IN_CREATE ? 1u : 5u, u"top\\n"}));
    std::vector<ChangeRecord> found(changes.begin() + 1, changes.end());
    std::sort(found.begin(), found.end(),
              [](const ChangeRecord& x, const ChangeRecord& y) { return x.name < y.name; });
    EXPECT_EQ(found, (std::vector<ChangeRecord>{{1, u"top\\n\\f.php"},
                                                {1, u"top\\n\\link"},
                                                {1, u"top\\n\\m"},
                                                {1, u"top\\n\\m\\deeper"},
                                                {1, u"top\\n\\m\\g.php"}}));
    EXPECT_TRUE(tree.WasAdded("top/n/m/deeper"));
    EXPECT_FALSE(tree.WasAdded("top/n/link"));
    EXPECT_EQ(tree.Feed(EventBytes().Add(tree.Wd("top/n/m/deeper"), IN_CREATE, "z.php")),
              (std::vector<ChangeRecord>{{1, u"top\\n\\m\\deeper\\z.php"}}));
  }
}

TEST(InotifyTranslatorTest, DirectoryMovedInsideTheTreeKeepsItsWatchesUnderItsNewName) {
  WatchedTree tree;
  tree.MakeDirectories({"a/b", "d"});
  ASSERT_EQ(tree.Watch(), 0);
  const size_t watchesAdded = tree.kernel.added.size();
  // The two halves of the rename arrive in two reads.
  EXPECT_EQ(tree.Feed(EventBytes().Add(tree.Wd(""), IN_MOVED_FROM | IN_ISDIR, "a", 7)),
            (std::vector<ChangeRecord>{{4, u"a"}}));
  EXPECT_EQ(tree.Feed(EventBytes()
                          .Add(tree.Wd("d"), IN_MOVED_TO | IN_ISDIR, "a2", 7)
                          .Add(tree.Wd("a/b"), IN_MODIFY, "x.php")),
            (std::vector<ChangeRecord>{{5, u"d\\a2"}, {3, u"d\\a2\\b\\x.php"}}));
  tree.translator->QueueDrained();
  EXPECT_EQ(tree.Feed(EventBytes().Add(tree.Wd("a/b"), IN_MODIFY, "y.php")),
            (std::vector<ChangeRecord>{{3, u"d\\a2\\b\\y.php"}}));
  EXPECT_EQ(tree.kernel.added.size(), watchesAdded);  // nothing walked again
  EXPECT_TRUE(tree.kernel.removed.empty());
}

// A directory moved away whose arrival is not seen has left the tree: its watches are let go
// and what still drains from them says nothing.
TEST(InotifyTranslatorTest, DirectoryMovedAwayIsLetGo) {
  enum class Then { kQueueDrained, kOtherEvent, kEventFromInsideIt, kArrivalWithOtherCookie };
  for (Then then : {Then::kQueueDrained, Then::kOtherEvent, Then::kEventFromInsideIt,
                    Then::kArrivalWithOtherCookie}) {
    SCOPED_TRACE(static_cast<int>(then));
    WatchedTree tree;
    tree.MakeDirectories({"a/b", "c"});
    ASSERT_EQ(tree.Watch(), 0);
    const int a = tree.Wd("a"), b = tree.Wd("a/b");
    EXPECT_EQ(tree.Feed(EventBytes().Add(tree.Wd(""), IN_MOVED_FROM | IN_ISDIR, "a", 9)),
              (std::vector<ChangeRecord>{{4, u"a"}}));
    EXPECT_TRUE(tree.kernel.removed.empty());
    if (then == Then::kQueueDrained) {
      tree.translator->QueueDrained();
    } else if (then == Then::kOtherEvent) {
      EXPECT_EQ(tree.Feed(EventBytes().Add(tree.Wd("c"), IN_CREATE, "z.php")),
                (std::vector<ChangeRecord>{{1, u"c\\z.php"}}));
    } else if (then == Then::kEventFromInsideIt) {
      // Written where the directory now is, outside the tree.
      EXPECT_TRUE(tree.Feed(EventBytes().Add(b, IN_CREATE, "outside.php")).empty());
    } else {
      tree.MakeDirectories({"e"});
      EXPECT_EQ(tree.Feed(EventBytes().Add(tree.Wd(""), IN_MOVED_TO | IN_ISDIR, "e", 10)),
                (std::vector<ChangeRecord>{{5, u"e"}}));
      EXPECT_TRUE(tree.WasAdded("e"));
    }
    std::sort(tree.kernel.removed.begin(), tree.kernel.removed.end());
    EXPECT_EQ(tree.kernel.removed, (std::vector<int>{std::min(a, b), std::max(a, b)}));
    EXPECT_TRUE(tree.Feed(EventBytes().Add(b, IN_CREATE, "late.php")).empty());
  }
}

TEST(InotifyTranslatorTest, RemovedDirectoryLetsGoOfItsWatch) {
  WatchedTree tree;
  tree.MakeDirectories({"a/b"});
  ASSERT_EQ(tree.Watch(), 0);
  const int b = tree.Wd("a/b");
  EXPECT_EQ(tree.Feed(EventBytes()
                          .Add(b, IN_IGNORED)
                          .Add(tree.Wd("a"), IN_DELETE | IN_ISDIR, "b")
                          .Add(b, IN_MODIFY, "late.php")),
            (std::vector<ChangeRecord>{{2, u"a\\b"}}));
  EXPECT_TRUE(tree.kernel.removed.empty());  // the kernel dropped it itself
  EXPECT_EQ(tree.translator->WatchedDirectories(), 2u);
}

// After the kernel's queue overflowed, directories may have come and gone unseen: the tree is
// walked again, keeping the watches that still stand.
TEST(InotifyTranslatorTest, OverflowLosesTheChangesAndWatchesTheTreeAgain) {
  WatchedTree tree;
  tree.MakeDirectories({"a/b", "c"});
  ASSERT_EQ(tree.Watch(), 0);
  const int b = tree.Wd("a/b"), c = tree.Wd("c");
  tree.MakeDirectories({"new/inner"});
  std::filesystem::remove(tree.dir.hostPath("c"));
  EXPECT_TRUE(tree.Feed(EventBytes().Add(-1, IN_Q_OVERFLOW)).empty());
  EXPECT_EQ(tree.sink.lost, 1);
  EXPECT_TRUE(tree.WasAdded("new/inner"));
  EXPECT_EQ(tree.kernel.removed, (std::vector<int>{c}));
  EXPECT_EQ(tree.Wd("a/b"), b);
  EXPECT_EQ(tree.Feed(EventBytes()
                          .Add(tree.Wd("new/inner"), IN_CREATE, "x.php")
                          .Add(b, IN_CREATE, "y.php")
                          .Add(c, IN_CREATE, "z.php")),
            (std::vector<ChangeRecord>{{1, u"new\\inner\\x.php"}, {1, u"a\\b\\y.php"}}));
}

// The per-user limit of watches reached: the directory refused is named (relative here) and
// left out with everything below it; the rest is watched.
TEST(InotifyTranslatorTest, RefusedDirectoriesAreNamedAndLeftOut) {
  WatchedTree tree;
  tree.MakeDirectories({"a/b", "c"});
  tree.kernel.refuse.insert(tree.dir.hostPath("a"));
  ASSERT_EQ(tree.Watch(), 0);
  EXPECT_EQ(tree.sink.refused, (std::vector<std::u16string>{u"a"}));
  EXPECT_FALSE(tree.WasAdded("a/b"));
  EXPECT_TRUE(tree.WasAdded("c"));

  tree.MakeDirectories({"c/n/m"});
  tree.kernel.refuse.insert(tree.dir.hostPath("c/n"));
  EXPECT_EQ(tree.Feed(EventBytes().Add(tree.Wd("c"), IN_CREATE | IN_ISDIR, "n")),
            (std::vector<ChangeRecord>{{1, u"c\\n"}}));
  EXPECT_EQ(tree.sink.refused, (std::vector<std::u16string>{u"a", u"c\\n"}));
  EXPECT_FALSE(tree.WasAdded("c/n/m"));

  WatchedTree refusedRoot;
  refusedRoot.kernel.refuse.insert(refusedRoot.dir.host());
  EXPECT_EQ(refusedRoot.Watch(), ENOSPC);
}

}  // namespace
}  // namespace plat::host
