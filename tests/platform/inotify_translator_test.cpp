#include "platform/linux/inotify_translator.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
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

// Watches handed out by script over the test's real directories: each directory gets its own
// watch number once, as the kernel gives one inode one watch per instance, and keeps it until the
// watch is removed or the test says the directory is gone.
class ScriptedKernel final : public InotifyKernel {
 public:
  std::set<std::string> refuse;    // answered with ENOSPC
  std::vector<std::string> added;  // the directory each watch was asked for, by its path
  std::vector<uint32_t> masks;
  std::vector<int> removed;

  int AddWatch(const char* path, uint32_t mask) override {
    added.push_back(PathOf(path));
    masks.push_back(mask);
    if (refuse.count(added.back()) != 0) return -ENOSPC;
    struct stat st;
    if (stat(path, &st) != 0) return -errno;
    auto [it, inserted] = watchOf_.emplace(std::make_pair(st.st_dev, st.st_ino), nextWatch_);
    if (inserted) ++nextWatch_;
    return it->second;
  }
  void RemoveWatch(int wd) override {
    removed.push_back(wd);
    Drop(wd);
  }
  int ListDirectory(const char* path, bool followLink, DirectoryEntryVisitor& visitor) override {
    return ListHostDirectory(path, followLink, visitor);
  }

  // The watch of the directory at `path` now, -1 when it has none.
  int WatchAt(const std::string& path) const {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return -1;
    auto it = watchOf_.find(std::make_pair(st.st_dev, st.st_ino));
    return it == watchOf_.end() ? -1 : it->second;
  }
  // The directory of `wd` was removed: the kernel lets go of its watch by itself.
  void Drop(int wd) {
    std::erase_if(watchOf_, [wd](const auto& entry) { return entry.second == wd; });
  }
  size_t LiveWatches() const { return watchOf_.size(); }
  int nextWatch() const { return nextWatch_; }

 private:
  // A directory reached through /proc/self/fd is named by where that descriptor leads.
  static std::string PathOf(const char* path) {
    if (std::strncmp(path, "/proc/self/fd/", 14) != 0) return path;
    std::error_code error;
    return std::filesystem::read_symlink(path, error).string();
  }

  std::map<std::pair<dev_t, ino_t>, int> watchOf_;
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

std::u16string Widen(const std::string& ascii) {
  std::u16string wide(ascii.begin(), ascii.end());
  std::replace(wide.begin(), wide.end(), u'/', u'\\');
  return wide;
}

// A real directory tree watched through the scripted kernel.
struct WatchedTree {
  TempDir dir;
  ScriptedKernel kernel;
  RecordingSink sink;
  std::vector<ChangeRecord> reported;  // by every feed
  std::unique_ptr<InotifyTranslator> translator;

  void MakeDirectories(std::initializer_list<const char*> relatives) {
    for (const char* r : relatives) std::filesystem::create_directories(dir.hostPath(r));
  }
  int Watch() {
    translator = std::make_unique<InotifyTranslator>(kernel, dir.host());
    return translator->WatchTree(sink);
  }
  int Wd(const std::string& relative) const {
    return kernel.WatchAt(relative.empty() ? dir.host() : dir.hostPath(relative));
  }
  std::vector<ChangeRecord> Feed(const EventBytes& events) {
    sink.changes.clear();
    translator->Consume(events.bytes().data(), events.bytes().size(), sink);
    reported.insert(reported.end(), sink.changes.begin(), sink.changes.end());
    return sink.changes;
  }
  bool WasAdded(const std::string& relative) const {
    return std::count(kernel.added.begin(), kernel.added.end(), dir.hostPath(relative)) != 0;
  }
  // Removes a directory with everything below it, as the kernel sees it: the watches of the
  // directories removed end by themselves.
  void RemoveAll(const std::string& relative) {
    std::vector<std::string> directories = {dir.hostPath(relative)};
    for (const auto& e : std::filesystem::recursive_directory_iterator(directories[0])) {
      if (e.is_directory() && !e.is_symlink()) directories.push_back(e.path());
    }
    for (const std::string& d : directories) kernel.Drop(kernel.WatchAt(d));
    std::filesystem::remove_all(directories[0]);
  }

  // Every real directory of the tree is watched once and named by its own path (an event of its
  // watch comes out under that path), and no other directory keeps a watch.
  testing::AssertionResult WatchesMatchDisk() {
    std::vector<std::string> directories = {""};
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.host())) {
      if (e.is_directory() && !e.is_symlink()) {
        directories.push_back(std::filesystem::relative(e.path(), dir.host()).string());
      }
    }
    for (const std::string& d : directories) {
      const int wd = Wd(d);
      if (wd < 0) return testing::AssertionFailure() << "'" << d << "' is not watched";
      RecordingSink probe;
      EventBytes event;
      event.Add(wd, IN_MODIFY, "probe");
      translator->Consume(event.bytes().data(), event.bytes().size(), probe);
      const std::u16string expected = d.empty() ? u"probe" : Widen(d) + u"\\probe";
      if (probe.changes != std::vector<ChangeRecord>{{3, expected}}) {
        return testing::AssertionFailure()
               << "'" << d << "' reports as " << testing::PrintToString(probe.changes);
      }
    }
    if (translator->WatchedDirectories() != directories.size() ||
        kernel.LiveWatches() != directories.size()) {
      return testing::AssertionFailure()
             << directories.size() << " directories on disk, " << translator->WatchedDirectories()
             << " in the tree, " << kernel.LiveWatches() << " watches";
    }
    return testing::AssertionSuccess();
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
  // Each directory is watched through a descriptor opened without following a link, so the
  // watch itself follows the descriptor's link; asking again for a watched one must not replace
  // its mask.
  for (uint32_t mask : tree.kernel.masks) {
    EXPECT_EQ(mask, kWatchedChanges | IN_ONLYDIR | IN_MASK_ADD);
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

// A directory moved within the tree keeps its watches, and everything below it is reported
// again under its new name: what was queued under the old one no longer exists.
TEST(InotifyTranslatorTest, DirectoryMovedInsideTheTreeIsReportedAgainUnderItsNewName) {
  WatchedTree tree;
  tree.MakeDirectories({"a/b/c", "d"});
  for (const char* file : {"a/f.php", "a/b/g.php", "a/b/c/h.php"}) tree.dir.write(file, "x");
  ASSERT_EQ(symlink("b", tree.dir.hostPath("a/link").c_str()), 0);
  ASSERT_EQ(tree.Watch(), 0);
  const int a = tree.Wd("a"), b = tree.Wd("a/b"), c = tree.Wd("a/b/c");
  const int handedOut = tree.kernel.nextWatch();
  std::filesystem::rename(tree.dir.hostPath("a"), tree.dir.hostPath("d/a2"));
  // The two halves of the rename arrive in two reads.
  EXPECT_EQ(tree.Feed(EventBytes().Add(tree.Wd(""), IN_MOVED_FROM | IN_ISDIR, "a", 7)),
            (std::vector<ChangeRecord>{{4, u"a"}}));
  std::vector<ChangeRecord> changes = tree.Feed(
      EventBytes().Add(tree.Wd("d"), IN_MOVED_TO | IN_ISDIR, "a2", 7).Add(b, IN_MODIFY, "x.php"));
  ASSERT_GE(changes.size(), 2u);
  EXPECT_EQ(changes.front(), (ChangeRecord{5, u"d\\a2"}));
  EXPECT_EQ(changes.back(), (ChangeRecord{3, u"d\\a2\\b\\x.php"}));
  std::vector<ChangeRecord> below(changes.begin() + 1, changes.end() - 1);
  std::sort(below.begin(), below.end(),
            [](const ChangeRecord& x, const ChangeRecord& y) { return x.name < y.name; });
  EXPECT_EQ(below, (std::vector<ChangeRecord>{{1, u"d\\a2\\b"},
                                              {1, u"d\\a2\\b\\c"},
                                              {1, u"d\\a2\\b\\c\\h.php"},
                                              {1, u"d\\a2\\b\\g.php"},
                                              {1, u"d\\a2\\f.php"},
                                              {1, u"d\\a2\\link"}}));
  tree.translator->QueueDrained();
  EXPECT_TRUE(tree.WatchesMatchDisk());
  EXPECT_EQ(std::vector<int>({tree.Wd("d/a2"), tree.Wd("d/a2/b"), tree.Wd("d/a2/b/c")}),
            std::vector<int>({a, b, c}));
  EXPECT_EQ(tree.kernel.nextWatch(), handedOut);  // nothing watched anew
  EXPECT_TRUE(tree.kernel.removed.empty());
}

// Events are read some time after they happened: the disk has moved on, and paths built from the
// tree may name other directories or none. Each case changes real directories, feeds the
// events the kernel queued meanwhile (all in one read, then one read each), and checks the watches
// against the disk and that every file is reported under its final name.
TEST(InotifyTranslatorTest, WatchesEndAsTheDiskStandsWhateverTheEventsLagBehind) {
  struct Event {
    int wd;
    uint32_t mask;
    std::string name;
    uint32_t cookie = 0;
  };
  struct Case {
    const char* what;
    // Changes the disk once the tree is watched (feeding the translator what it reads on the
    // way), and gives the events queued meanwhile and not yet read.
    std::function<std::vector<Event>(WatchedTree&, const TempDir& outside)> act;
    std::vector<ChangeRecord> reported;  // among what is reported
  };
  constexpr uint32_t kDirCreate = IN_CREATE | IN_ISDIR;
  constexpr uint32_t kDirFrom = IN_MOVED_FROM | IN_ISDIR;
  constexpr uint32_t kDirTo = IN_MOVED_TO | IN_ISDIR;
  auto rename = [](const std::string& from, const std::string& to) {
    std::filesystem::rename(from, to);
  };
  const std::vector<Case> cases = {
      {"unpacked, then renamed before the new directory's walk",
       [&](WatchedTree& t, const TempDir&) -> std::vector<Event> {
         t.MakeDirectories({"p"});
         t.Feed(EventBytes().Add(t.Wd(""), kDirCreate, "p"));
         const int p = t.Wd("p");
         t.dir.write("p/sub/f.php", "x");
         rename(t.dir.hostPath("p"), t.dir.hostPath("q"));
         return {{p, kDirCreate, "sub"}, {t.Wd(""), kDirFrom, "p", 3}, {t.Wd(""), kDirTo, "q", 3}};
       },
       {{1, u"q\\sub\\f.php"}}},
      {"three levels, the middle one watched, then renamed",
       [&](WatchedTree& t, const TempDir&) -> std::vector<Event> {
         t.MakeDirectories({"p/a"});
         t.Feed(EventBytes().Add(t.Wd(""), kDirCreate, "p"));
         const int a = t.Wd("p/a");
         t.dir.write("p/a/b/f.php", "x");
         t.dir.write("p/a/g.php", "x");
         rename(t.dir.hostPath("p"), t.dir.hostPath("q"));
         return {{a, kDirCreate, "b"},
                 {a, IN_CREATE, "g.php"},
                 {a, IN_CLOSE_WRITE, "g.php"},
                 {t.Wd(""), kDirFrom, "p", 3},
                 {t.Wd(""), kDirTo, "q", 3}};
       },
       {{1, u"q\\a\\b\\f.php"}, {1, u"q\\a\\g.php"}}},
      {"renamed inside a directory that is renamed next",
       [&](WatchedTree& t, const TempDir&) -> std::vector<Event> {
         t.dir.write("p/x/f.php", "x");
         t.Feed(EventBytes().Add(t.Wd(""), kDirCreate, "p"));
         const int p = t.Wd("p");
         rename(t.dir.hostPath("p/x"), t.dir.hostPath("p/y"));
         rename(t.dir.hostPath("p"), t.dir.hostPath("q"));
         return {{p, kDirFrom, "x", 3},
                 {p, kDirTo, "y", 3},
                 {t.Wd(""), kDirFrom, "p", 4},
                 {t.Wd(""), kDirTo, "q", 4}};
       },
       {{1, u"q\\y\\f.php"}}},
      {"name taken by another directory: mkdir a; mv a c; mkdir a",
       [&](WatchedTree& t, const TempDir&) -> std::vector<Event> {
         t.dir.write("a/one.php", "x");
         rename(t.dir.hostPath("a"), t.dir.hostPath("c"));
         t.dir.write("a/two.php", "x");
         const int root = t.Wd("");
         return {{root, kDirCreate, "a"},
                 {root, kDirFrom, "a", 3},
                 {root, kDirTo, "c", 3},
                 {root, kDirCreate, "a"}};
       },
       {{1, u"c\\one.php"}, {1, u"a\\two.php"}}},
      {"parent renamed and its name taken, with a child of the same name",
       [&](WatchedTree& t, const TempDir&) -> std::vector<Event> {
         t.MakeDirectories({"p"});
         t.Feed(EventBytes().Add(t.Wd(""), kDirCreate, "p"));
         const int p = t.Wd("p");
         t.dir.write("p/sub/f.php", "x");
         rename(t.dir.hostPath("p"), t.dir.hostPath("q"));
         t.dir.write("p/sub/g.php", "x");
         const int root = t.Wd("");
         return {{p, kDirCreate, "sub"},
                 {root, kDirFrom, "p", 3},
                 {root, kDirTo, "q", 3},
                 {root, kDirCreate, "p"}};
       },
       {{1, u"q\\sub\\f.php"}, {1, u"p\\sub\\g.php"}}},
      {"moved in from outside",
       [&](WatchedTree& t, const TempDir& outside) -> std::vector<Event> {
         t.MakeDirectories({"top"});
         t.Feed(EventBytes().Add(t.Wd(""), kDirCreate, "top"));
         outside.write("o/x/y/f.php", "x");
         rename(outside.hostPath("o"), t.dir.hostPath("top/m"));
         return {{t.Wd("top"), kDirTo, "m", 3}};
       },
       {{1, u"top\\m\\x\\y\\f.php"}}},
      {"moved out",
       [&](WatchedTree& t, const TempDir& outside) -> std::vector<Event> {
         t.MakeDirectories({"a/b", "c"});
         t.Feed(EventBytes().Add(t.Wd(""), kDirCreate, "a").Add(t.Wd(""), kDirCreate, "c"));
         rename(t.dir.hostPath("a"), outside.hostPath("a"));
         return {{t.Wd(""), kDirFrom, "a", 3}};
       },
       {}},
      {"moved within, and its old name taken by a rename",
       [&](WatchedTree& t, const TempDir&) -> std::vector<Event> {
         t.MakeDirectories({"c/in", "d"});
         t.dir.write("a/b/f.php", "x");
         t.Feed(EventBytes()
                    .Add(t.Wd(""), kDirCreate, "a")
                    .Add(t.Wd(""), kDirCreate, "c")
                    .Add(t.Wd(""), kDirCreate, "d"));
         rename(t.dir.hostPath("a"), t.dir.hostPath("d/a2"));
         rename(t.dir.hostPath("c"), t.dir.hostPath("a"));
         const int root = t.Wd("");
         return {{root, kDirFrom, "a", 3},
                 {t.Wd("d"), kDirTo, "a2", 3},
                 {root, kDirFrom, "c", 4},
                 {root, kDirTo, "a", 4}};
       },
       {{1, u"d\\a2\\b\\f.php"}, {1, u"a\\in"}}},
      {"moved into a directory made just before (no arrival event)",
       [&](WatchedTree& t, const TempDir&) -> std::vector<Event> {
         t.dir.write("a/f.php", "x");
         t.Feed(EventBytes().Add(t.Wd(""), kDirCreate, "a"));
         t.MakeDirectories({"n"});
         rename(t.dir.hostPath("a"), t.dir.hostPath("n/a"));
         return {{t.Wd(""), kDirCreate, "n"}, {t.Wd(""), kDirFrom, "a", 3}};
       },
       {{1, u"n\\a\\f.php"}}},
      {"removed and made again",
       [&](WatchedTree& t, const TempDir&) -> std::vector<Event> {
         t.MakeDirectories({"a/x"});
         t.Feed(EventBytes().Add(t.Wd(""), kDirCreate, "a"));
         const int a = t.Wd("a"), x = t.Wd("a/x");
         t.RemoveAll("a");
         t.dir.write("a/new.php", "x");
         return {{x, IN_IGNORED, ""},
                 {a, IN_DELETE | IN_ISDIR, "x"},
                 {a, IN_IGNORED, ""},
                 {t.Wd(""), IN_DELETE | IN_ISDIR, "a"},
                 {t.Wd(""), kDirCreate, "a"}};
       },
       {{1, u"a\\new.php"}}},
      {"removed and made again, the old watches' end read last",
       [&](WatchedTree& t, const TempDir&) -> std::vector<Event> {
         t.MakeDirectories({"a/x"});
         t.Feed(EventBytes().Add(t.Wd(""), kDirCreate, "a"));
         const int a = t.Wd("a"), x = t.Wd("a/x");
         t.RemoveAll("a");
         t.dir.write("a/new.php", "x");
         return {{a, IN_DELETE | IN_ISDIR, "x"},
                 {t.Wd(""), IN_DELETE | IN_ISDIR, "a"},
                 {t.Wd(""), kDirCreate, "a"},
                 {x, IN_IGNORED, ""},
                 {a, IN_IGNORED, ""}};
       },
       {{1, u"a\\new.php"}}},
  };
  for (const Case& c : cases) {
    for (bool oneRead : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (oneRead ? ", in one read" : ", one read each"));
      WatchedTree tree;
      TempDir outside;  // same file system, not watched
      ASSERT_EQ(tree.Watch(), 0);
      const std::vector<Event> events = c.act(tree, outside);
      EventBytes all;
      for (const Event& e : events) {
        all.Add(e.wd, e.mask, e.name, e.cookie);
        if (!oneRead) tree.Feed(EventBytes().Add(e.wd, e.mask, e.name, e.cookie));
      }
      if (oneRead) tree.Feed(all);
      tree.translator->QueueDrained();
      EXPECT_TRUE(tree.WatchesMatchDisk());
      for (const ChangeRecord& r : c.reported) {
        EXPECT_NE(std::find(tree.reported.begin(), tree.reported.end(), r), tree.reported.end())
            << testing::PrintToString(r) << " not in " << testing::PrintToString(tree.reported);
      }
    }
  }
}

// A directory moved away whose arrival is not seen has left the tree, unless a walk finds it
// again before the queue is drained: its watches are let go then, and what still drains from
// them says nothing.
TEST(InotifyTranslatorTest, DirectoryMovedAwayIsLetGo) {
  enum class Then { kQueueDrained, kOtherEvent, kEventFromInsideIt, kArrivalWithOtherCookie };
  for (Then then : {Then::kQueueDrained, Then::kOtherEvent, Then::kEventFromInsideIt,
                    Then::kArrivalWithOtherCookie}) {
    SCOPED_TRACE(static_cast<int>(then));
    WatchedTree tree;
    tree.MakeDirectories({"a/b", "c"});
    ASSERT_EQ(tree.Watch(), 0);
    const int a = tree.Wd("a"), b = tree.Wd("a/b");
    TempDir outside;
    std::filesystem::rename(tree.dir.hostPath("a"), outside.hostPath("a"));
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
    EXPECT_TRUE(tree.Feed(EventBytes().Add(b, IN_CREATE, "meanwhile.php")).empty());
    if (then != Then::kQueueDrained) tree.translator->QueueDrained();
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

// A Monitor killed between naming a rewrite's new content and renaming it over the page leaves a
// whole copy of the page under a name of its own. The start-up walk removes those whose process
// has ended, at every level, and nothing else; later walks leave every name alone.
TEST(InotifyTranslatorTest, StartUpWalkRemovesLeftoversOfEndedRewritesOnly) {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  waitpid(child, nullptr, 0);
  const std::string ended = "~qodFileRep-" + std::to_string(child) + "-";
  const std::string live = "~qodFileRep-" + std::to_string(getpid()) + "-";
  WatchedTree tree;
  tree.MakeDirectories({"a/b"});
  std::filesystem::create_directory(tree.dir.hostPath("a/" + ended + "7"));
  const std::vector<std::string> removed = {ended + "42", "a/b/" + ended + "1234567"};
  const std::vector<std::string> kept = {live + "42",           ended + "42x",
                                         ended + "042",         ended,
                                         "x" + ended + "42",    ended + "42.php",
                                         "~qodFileRep-0" + std::to_string(child) + "-42"};
  for (const std::string& name : removed) tree.dir.write(name, "copy");
  for (const std::string& name : kept) tree.dir.write(name, "page");
  ASSERT_EQ(symlink("a", tree.dir.hostPath(ended + "9").c_str()), 0);
  ASSERT_EQ(tree.Watch(), 0);
  for (const std::string& name : removed) {
    EXPECT_FALSE(std::filesystem::exists(tree.dir.hostPath(name))) << name;
  }
  for (const std::string& name : kept) EXPECT_EQ(tree.dir.read(name), "page") << name;
  EXPECT_TRUE(std::filesystem::is_directory(tree.dir.hostPath("a/" + ended + "7")));
  EXPECT_TRUE(std::filesystem::is_symlink(tree.dir.hostPath(ended + "9")));

  tree.dir.write("a/" + ended + "43", "copy");
  tree.Feed(EventBytes().Add(-1, IN_Q_OVERFLOW));
  EXPECT_EQ(tree.dir.read("a/" + ended + "43"), "copy") << "only the start-up walk removes";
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
