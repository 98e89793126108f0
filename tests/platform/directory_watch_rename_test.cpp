// Trees unpacked under a staging name and then renamed into place, as installers do, while the
// real kernel's events are read: every file must come out under its final name, and every
// directory stay watched under it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/directory_watch.h"
#include "tests/platform/change_records_support.h"
#include "tests/support/test_labels.h"
#include "tests/support/test_support.h"

namespace plat {
namespace {


std::u16string Widen(const std::string& ascii) {
  return std::u16string(ascii.begin(), ascii.end());
}

// One watch of a temporary tree, read as the reader thread reads it.
class DirectoryWatchRenameTest : public testing::Test {
 protected:
  void SetUp() override {
    uint32_t error = 0;
    std::string drive = "\\\\?\\" + dir.drive();
    watch = OpenDirectoryWatch(std::u16string(drive.begin(), drive.end()), &error);
    ASSERT_TRUE(watch) << error;
    ASSERT_TRUE(port->Associate(*watch, key));
    ASSERT_TRUE(port->ReadChanges(*watch, buffer.data(), kNotifyBufferBytes));
  }

  // The names reported until `marker`, a lost packet as the name "(lost)"; a packet of the
  // test's own ends the wait after `seconds`.
  std::set<std::u16string> NamesUntil(const std::u16string& marker, int seconds) {
    std::mutex mutex;
    std::condition_variable done;
    bool cancelled = false;
    std::thread watchdog([&] {
      std::unique_lock<std::mutex> hold(mutex);
      if (!done.wait_for(hold, std::chrono::seconds(seconds), [&] { return cancelled; })) {
        port->PostQueuedCompletion(0, &timedOut);
      }
    });
    std::set<std::u16string> names;
    for (;;) {
      const Completion taken = port->GetQueuedCompletion();
      if (taken.key == &timedOut) {
        ADD_FAILURE() << "no record of the marker within " << seconds << " s";
        break;
      }
      if (taken.bytes == 0) names.insert(u"(lost)");
      for (const ChangeRecord& r : ParseRecords(buffer.data(), taken.bytes)) names.insert(r.name);
      port->ReadChanges(*watch, buffer.data(), kNotifyBufferBytes);
      if (names.count(marker) != 0) break;
    }
    {
      std::lock_guard<std::mutex> hold(mutex);
      cancelled = true;
    }
    done.notify_one();
    watchdog.join();
    return names;
  }

  TempDir dir;
  CompletionKey key;       // the watch's packets
  CompletionKey timedOut;  // the watchdog's
  std::unique_ptr<ChangePort> port = CreateChangePort();
  std::vector<uint8_t> buffer = std::vector<uint8_t>(kNotifyBufferBytes);
  std::unique_ptr<DirectoryWatch> watch;  // let go of before its buffer
};

QOD_LABELS(DirectoryWatchRenameTest, "threads");
TEST_F(DirectoryWatchRenameTest, UnpackedThenRenamedTreesReportEveryFileUnderItsFinalName) {
  constexpr int kRounds = 200;
  const char* const kFiles[] = {"top.php", "a/middle.php", "a/b/deep.php"};
  auto site = [](int round) { return "site" + std::to_string(round); };
  // Written while the watch is read, as the Monitor's reader thread reads it.
  std::thread installer([&] {
    for (int round = 0; round < kRounds; ++round) {
      std::filesystem::create_directories(dir.hostPath("staging/a/b"));
      for (const char* file : kFiles) dir.write(std::string("staging/") + file, "<?php");
      std::filesystem::rename(dir.hostPath("staging"), dir.hostPath(site(round)));
    }
    dir.write("marker1", "");
  });
  std::set<std::u16string> names = NamesUntil(u"marker1", 20);
  installer.join();
  EXPECT_EQ(names.count(u"(lost)"), 0u);
  int missed = 0;
  for (int round = 0; round < kRounds; ++round) {
    for (const char* file : kFiles) {
      std::string name = site(round) + "/" + file;
      std::replace(name.begin(), name.end(), '/', '\\');
      if (names.count(Widen(name)) == 0 && ++missed <= 10) ADD_FAILURE() << name << " not named";
    }
  }
  EXPECT_EQ(missed, 0);

  // Every directory is still watched under its own name.
  for (int round = 0; round < kRounds; ++round) dir.write(site(round) + "/a/b/late.php", "");
  dir.write("marker2", "");
  names = NamesUntil(u"marker2", 20);
  missed = 0;
  for (int round = 0; round < kRounds; ++round) {
    const std::u16string name = Widen(site(round) + "\\a\\b\\late.php");
    if (names.count(name) == 0 && ++missed <= 10) ADD_FAILURE() << "late file of round " << round;
  }
  EXPECT_EQ(missed, 0);
}

}  // namespace
}  // namespace plat
