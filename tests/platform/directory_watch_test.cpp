// The watch of whole trees on the real kernel, through the interface the Monitor uses. Tests
// wait for a marker file's record instead of sleeping: a watch reports in the order things
// happened.
#include "platform/directory_watch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/change_records_support.h"
#include "tests/support/test_labels.h"
#include "tests/support/test_support.h"

namespace plat {
namespace {

// The key of the packet a watchdog posts: one for the whole run, so a late one still reads as
// a time-out.
CompletionKey* TimedOut() {
  static CompletionKey key;
  return &key;
}

std::u16string Widen(const std::string& ascii) {
  return std::u16string(ascii.begin(), ascii.end());
}

std::u16string LongPath(const TempDir& dir, const std::string& relative = "") {
  return u"\\\\?\\" + Widen(dir.drive(relative));
}

// Posts a packet of its own when the test waits too long, so a fault fails the test instead of
// hanging it.
class Watchdog {
 public:
  explicit Watchdog(ChangePort& port)
      : thread_([this, &port] {
          std::unique_lock<std::mutex> hold(mutex_);
          if (!done_.wait_for(hold, std::chrono::seconds(10), [this] { return cancelled_; })) {
            port.PostQueuedCompletion(0, TimedOut());
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      cancelled_ = true;
    }
    done_.notify_one();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool cancelled_ = false;
  std::thread thread_;
};

testing::AssertionResult InOrder(const std::vector<ChangeRecord>& records,
                                 const std::vector<ChangeRecord>& expected) {
  size_t next = 0;
  for (const ChangeRecord& r : records) {
    if (next < expected.size() && r == expected[next]) ++next;
  }
  if (next == expected.size()) return testing::AssertionSuccess();
  return testing::AssertionFailure()
         << testing::PrintToString(expected[next]) << " missing or out of order in "
         << testing::PrintToString(records);
}

bool Names(const std::vector<ChangeRecord>& records, const std::u16string& name) {
  for (const ChangeRecord& r : records) {
    if (r.name == name) return true;
  }
  return false;
}

// Watches of a temporary tree bound to one port, with a hand-driven reader: packets are taken
// one by one and each watch is armed again after its packet, as the reader thread does.
class DirectoryWatchTest : public testing::Test {
 protected:
  // Also the key of its watch's packets.
  struct Watched : CompletionKey {
    std::vector<uint8_t> buffer = std::vector<uint8_t>(kNotifyBufferBytes);
    std::unique_ptr<DirectoryWatch> watch;  // let go of before its buffer
  };

  // Watch `index` of the tree, bound with its Watched as the key and armed.
  void Open(size_t index) {
    uint32_t error = 0;
    watched_[index].watch = OpenDirectoryWatch(LongPath(dir), &error);
    ASSERT_TRUE(watched_[index].watch) << error;
    ASSERT_TRUE(port->Associate(*watched_[index].watch, watched_[index]));
    Arm(index);
  }
  void Arm(size_t index) {
    ASSERT_TRUE(port->ReadChanges(*watched_[index].watch, watched_[index].buffer.data(),
                                  kNotifyBufferBytes));
  }
  // Takes packets until watch `index` reports `marker`; its records in order (a packet of
  // 0 bytes as a record of action 0). Its watch stays unarmed after the marker's packet when
  // `armAfter` is false.
  std::vector<ChangeRecord> Until(size_t index, const std::u16string& marker,
                                  bool armAfter = true) {
    std::vector<ChangeRecord> records;
    Watchdog watchdog(*port);
    for (;;) {
      const Completion taken = port->GetQueuedCompletion();
      if (taken.key == TimedOut()) {
        ADD_FAILURE() << "no record of the marker; got " << testing::PrintToString(records);
        return records;
      }
      Watched& w = static_cast<Watched&>(*taken.key);
      const size_t from = static_cast<size_t>(&w - watched_);
      std::vector<ChangeRecord> packet = ParseRecords(w.buffer.data(), taken.bytes);
      if (taken.bytes == 0) packet.push_back({0, u""});
      const bool done = from == index && Names(packet, marker);
      if (from == index) records.insert(records.end(), packet.begin(), packet.end());
      if (!done || armAfter) Arm(from);
      if (done) return records;
    }
  }

  TempDir dir;
  TempDir outside;  // same file system, not watched
  std::unique_ptr<ChangePort> port = CreateChangePort();
  // Declared after the port: the watches go first, as the Monitor lets go of them.
  Watched watched_[2];
};

QOD_LABELS(DirectoryWatchTest, "threads");
TEST_F(DirectoryWatchTest, FilesThreeLevelsDownAreReportedWithTheirRenames) {
  std::filesystem::create_directories(dir.hostPath("a/b/c"));
  ASSERT_NO_FATAL_FAILURE(Open(0));
  dir.write("a/b/c/x.php", "<?php");
  std::filesystem::rename(dir.hostPath("a/b/c/x.php"), dir.hostPath("a/b/c/y.php"));
  outside.write("in.php", "<?php");
  std::filesystem::rename(outside.hostPath("in.php"), dir.hostPath("a/b/c/in.php"));
  dir.write("a/odd\\:\xFF.php", "<?php");
  std::filesystem::remove(dir.hostPath("a/b/c/y.php"));
  dir.write("marker", "");
  EXPECT_TRUE(InOrder(Until(0, u"marker"), {{1, u"a\\b\\c\\x.php"},
                                            {3, u"a\\b\\c\\x.php"},
                                            {4, u"a\\b\\c\\x.php"},
                                            {5, u"a\\b\\c\\y.php"},
                                            {5, u"a\\b\\c\\in.php"},
                                            {1, u"a\\odd\uF05C\uF03A\xDCFF.php"},
                                            {3, u"a\\odd\uF05C\uF03A\xDCFF.php"},
                                            {2, u"a\\b\\c\\y.php"},
                                            {1, u"marker"}}));
}

// A directory made and filled at once: what lands in it before its watch exists is still
// reported. Directories renamed inside the tree go on reporting under their new name; one moved
// out of the tree reports nothing more.
TEST_F(DirectoryWatchTest, NewDirectoriesAreWatchedBeforeAnythingInThemSlipsThrough) {
  ASSERT_NO_FATAL_FAILURE(Open(0));
  constexpr int kDirectories = 40;
  for (int i = 0; i < kDirectories; ++i) {
    dir.write(std::string("n") + std::to_string(i) + "/m/f.php", "<?php");
  }
  dir.write("marker1", "");
  std::vector<ChangeRecord> records = Until(0, u"marker1");
  for (int i = 0; i < kDirectories; ++i) {
    const std::u16string name = std::u16string(u"n") + Widen(std::to_string(i)) + u"\\m\\f.php";
    EXPECT_TRUE(Names(records, name)) << plat::host::WideToUtf8(name);
  }

  std::filesystem::rename(dir.hostPath("n0"), dir.hostPath("r"));
  dir.write("r/m/g.php", "<?php");
  dir.write("marker2", "");
  EXPECT_TRUE(
      InOrder(Until(0, u"marker2"), {{4, u"n0"}, {5, u"r"}, {1, u"r\\m\\g.php"}, {1, u"marker2"}}));

  std::filesystem::rename(dir.hostPath("r"), outside.hostPath("r"));
  outside.write("r/m/h.php", "<?php");
  dir.write("marker3", "");
  records = Until(0, u"marker3");
  EXPECT_TRUE(InOrder(records, {{4, u"r"}, {1, u"marker3"}}));
  for (const ChangeRecord& r : records) {
    EXPECT_EQ(r.name.find(u"h.php"), std::u16string::npos) << testing::PrintToString(r);
  }
}

// Changes made while the reader has not armed the next read wait for it, in order.
TEST_F(DirectoryWatchTest, UnarmedWatchKeepsChangesUntilArmed) {
  ASSERT_NO_FATAL_FAILURE(Open(0));
  ASSERT_NO_FATAL_FAILURE(Open(1));  // a second watch of the same tree paces the test
  // A directory as marker: one change, so nothing of it is left over for the next read.
  std::filesystem::create_directory(dir.hostPath("first"));
  Until(0, u"first", /*armAfter=*/false);
  dir.write("kept1.php", "x");
  dir.write("kept2.php", "y");
  dir.write("marker", "");
  Until(1, u"marker");
  Arm(0);
  std::vector<ChangeRecord> records = Until(0, u"marker");
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.front(), (ChangeRecord{1, u"kept1.php"}));
  EXPECT_TRUE(InOrder(records, {{1, u"kept1.php"},
                                {3, u"kept1.php"},
                                {1, u"kept2.php"},
                                {3, u"kept2.php"},
                                {1, u"marker"}}));
}

TEST_F(DirectoryWatchTest, QuitPacketEndsTheReaderAfterThePacketsQueuedBeforeIt) {
  using Packet = std::pair<uint32_t, CompletionKey*>;
  ASSERT_NO_FATAL_FAILURE(Open(0));
  CompletionKey* const own = &watched_[0];
  CompletionKey first, second, third;
  std::vector<Packet> posted;  // what the reader took, the watch's own packets left out
  std::thread reader([&] {
    for (;;) {
      const Completion taken = port->GetQueuedCompletion();
      if (taken.key != own) posted.emplace_back(taken.bytes, taken.key);
      if (taken.key == nullptr) return;
    }
  });
  dir.write("marker", "");
  // The watch's packet is queued by the port's own thread, before, between or after these.
  port->PostQueuedCompletion(5, &first);
  port->PostQueuedCompletion(6, &second);
  port->PostQueuedCompletion(0, nullptr);
  port->PostQueuedCompletion(7, &third);
  reader.join();
  EXPECT_EQ(posted, (std::vector<Packet>{{5, &first}, {6, &second}, {0, nullptr}}));
  Completion taken{0, own};
  while (taken.key == own) taken = port->GetQueuedCompletion();
  EXPECT_EQ(Packet(taken.bytes, taken.key), Packet(7, &third));
}

// The reader's buffer is its owner's again once the watch is gone: nothing may write into it
// afterwards, however busy the tree is (AddressSanitizer sees the freed buffer).
TEST_F(DirectoryWatchTest, WatchLetGoWhileChangesArriveWritesNothingMore) {
  ASSERT_NO_FATAL_FAILURE(Open(0));
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; !stop; ++i) dir.write("busy/f" + std::to_string(i % 50), "x");
  });
  dir.write("marker", "");
  Until(0, u"marker");
  watched_[0].watch.reset();
  watched_[0].buffer = std::vector<uint8_t>();
  stop = true;
  writer.join();
  port->PostQueuedCompletion(0, nullptr);
  while (port->GetQueuedCompletion().key != nullptr) {
  }
}

QOD_LABELS(DirectoryWatchOpenTest, "threads");
TEST(DirectoryWatchOpenTest, FailuresGiveTheSystemErrorNumbers) {
  TempDir dir;
  dir.write("file.php", "x");
  dir.write("real/www/a.php", "x");
  ASSERT_EQ(symlink("real", dir.hostPath("link").c_str()), 0);
  struct Case {
    std::u16string path;
    uint32_t error;
  };
  const Case cases[] = {
      {LongPath(dir, "missing"), kErrorFileNotFound},
      {LongPath(dir, "missing\\deeper"), kErrorPathNotFound},
      {LongPath(dir, "file.php"), kErrorDirectory},
      {LongPath(dir, "file.php\\below"), kErrorPathNotFound},
      {u"\\\\?\\Q:\\web", kErrorPathNotFound},  // a drive not in the table
      // Below the drive root the cleaning follows no link, so none is watched either.
      {LongPath(dir, "link\\www"), kErrorCantResolveFilename},
      {LongPath(dir, "link"), kErrorCantResolveFilename},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(plat::host::WideToUtf8(c.path));
    uint32_t error = 0;
    EXPECT_EQ(OpenDirectoryWatch(c.path, &error), nullptr);
    EXPECT_EQ(error, c.error);
  }
}

constexpr int kSkipExit = 77;

// The child's side: enters a new user namespace in which it is root, runs `body`, and ends
// with 0, the failure `body` described on standard error and 1, or kSkipExit when no such
// namespace can be made here.
[[noreturn]] void RunInNewUserNamespace(const std::function<std::string()>& body) {
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  auto put = [](const char* path, const std::string& text) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    const bool ok = fd >= 0 && write(fd, text.data(), text.size()) == ssize_t(text.size());
    if (fd >= 0) close(fd);
    return ok;
  };
  if (unshare(CLONE_NEWUSER) != 0 || !put("/proc/self/setgroups", "deny") ||
      !put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
      !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
    _exit(kSkipExit);
  }
  const std::string failure = body();
  if (!failure.empty()) std::fprintf(stderr, "%s\n", failure.c_str());
  _exit(failure.empty() ? 0 : failure == "skip" ? kSkipExit : 1);
}

// Runs `body` in a fresh process of this test program (a process that has started no thread
// yet, as entering a user namespace requires), skipping the test where user namespaces are not
// available. `body` returns "" on success, "skip", or what failed.
void ExpectInUserNamespace(const std::function<std::string()>& body) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  int status = 0;
  EXPECT_EXIT(
      RunInNewUserNamespace(body),
      [&status](int exitStatus) {
        status = exitStatus;
        return WIFEXITED(exitStatus) &&
               (WEXITSTATUS(exitStatus) == 0 || WEXITSTATUS(exitStatus) == kSkipExit);
      },
      "");
  if (WIFEXITED(status) && WEXITSTATUS(status) == kSkipExit) {
    GTEST_SKIP() << "no user namespace with its own limit of watches here";
  }
}

QOD_LABELS(DirectoryWatchLimitTest, "threads");
// A user namespace has its own limit of watches: set it to 1 and the kernel refuses every
// directory below the root for real.
TEST(DirectoryWatchLimitTest, RefusedDirectoriesAreNamedAndTheRestWatched) {
  ExpectInUserNamespace([]() -> std::string {
    TempDir dir;
    for (const char* d : {"a/x", "b", "c"}) std::filesystem::create_directories(dir.hostPath(d));
    TempDir other;
    const int fd = open("/proc/sys/user/max_inotify_watches", O_WRONLY | O_CLOEXEC);
    if (fd < 0 || write(fd, "1", 1) != 1) return "skip";
    close(fd);
    uint32_t error = 0;
    std::unique_ptr<DirectoryWatch> watch = OpenDirectoryWatch(LongPath(dir), &error);
    if (!watch) return "open failed: " + std::to_string(error);
    std::vector<std::u16string> refused = watch->TakeRefusedDirectories();
    const std::set<std::u16string> expected = {Widen(dir.drive("a")), Widen(dir.drive("b")),
                                               Widen(dir.drive("c"))};
    if (std::set<std::u16string>(refused.begin(), refused.end()) != expected ||
        refused.size() != 3) {
      return "refused: " + testing::PrintToString(refused);
    }
    if (!watch->TakeRefusedDirectories().empty()) return "refused twice";

    // The root still reports; a directory made later is refused and named as well.
    std::unique_ptr<ChangePort> port = CreateChangePort();
    std::vector<uint8_t> buffer(kNotifyBufferBytes);
    CompletionKey key;
    if (!port->Associate(*watch, key) ||
        !port->ReadChanges(*watch, buffer.data(), kNotifyBufferBytes)) {
      return "cannot arm";
    }
    std::filesystem::create_directories(dir.hostPath("d"));
    dir.write("a/unseen.php", "x");
    dir.write("marker", "");
    std::vector<ChangeRecord> records;
    Watchdog watchdog(*port);
    while (!Names(records, u"marker")) {
      const Completion taken = port->GetQueuedCompletion();
      if (taken.key != &key) return "no marker: " + testing::PrintToString(records);
      std::vector<ChangeRecord> packet = ParseRecords(buffer.data(), taken.bytes);
      records.insert(records.end(), packet.begin(), packet.end());
      port->ReadChanges(*watch, buffer.data(), kNotifyBufferBytes);
    }
    if (!InOrder(records, {{1, u"d"}, {1, u"marker"}}) || Names(records, u"a\\unseen.php")) {
      return "records: " + testing::PrintToString(records);
    }
    if (watch->TakeRefusedDirectories() != std::vector<std::u16string>{Widen(dir.drive("d"))}) {
      return "later directory not named";
    }

    // No watch left for a tree's root: the open fails.
    if (OpenDirectoryWatch(LongPath(other), &error) || error != kErrorNoSystemResources) {
      return "root refused: error " + std::to_string(error);
    }
    return "";
  });
}

// Inside a user namespace, a directory owned by someone it does not map cannot be read even by
// its root; outside one, a root test could read anything.
TEST(DirectoryWatchOpenTest, UnreadableDirectoryIsAccessDenied) {
  TempDir dir;
  const std::string locked = dir.hostPath("locked");
  ASSERT_EQ(mkdir(locked.c_str(), 0700), 0);
  auto check = [&]() -> std::string {
    uint32_t error = 0;
    if (OpenDirectoryWatch(LongPath(dir, "locked"), &error)) return "opened";
    return error == kErrorAccessDenied ? "" : "error " + std::to_string(error);
  };
  if (geteuid() != 0) {
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    EXPECT_EQ(check(), "");
    chmod(locked.c_str(), 0700);
    return;
  }
  ASSERT_EQ(chown(locked.c_str(), 65534, 65534), 0);
  ExpectInUserNamespace([&] {
    const std::string failure = check();
    // This process ends without destructors: its copy of the tree goes now.
    rmdir(locked.c_str());
    rmdir(dir.host().c_str());
    return failure;
  });
}

}  // namespace
}  // namespace plat
