#include "platform/directory_watch.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/wake_event.h"
#include "win_test_files.h"

namespace {

using Change = std::pair<uint32_t, std::u16string>;

std::vector<Change> Parse(const std::vector<uint32_t>& buffer, uint32_t bytes) {
  std::vector<Change> changes;
  const auto* base = reinterpret_cast<const unsigned char*>(buffer.data());
  size_t offset = 0;
  for (;;) {
    const auto* words = reinterpret_cast<const uint32_t*>(base + offset);
    const auto* name = reinterpret_cast<const char16_t*>(base + offset + 12);
    changes.emplace_back(words[1], std::u16string(name, words[2] / 2));
    if (words[0] == 0 || offset + words[0] >= bytes) return changes;
    offset += words[0];
  }
}

void WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Ends a wait that would otherwise last for ever: after 10 s the quit packet is posted, which
// the test then sees as a packet without a key.
class Watchdog {
 public:
  explicit Watchdog(plat::ChangePort& port)
      : thread_([this, &port] {
          if (!done_.WaitRealMs(10000)) port.PostQueuedCompletion(0, nullptr);
        }) {}
  ~Watchdog() {
    done_.Set();
    thread_.join();
  }

 private:
  plat::WakeEvent done_;
  std::thread thread_;
};

class DirectoryWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = plat::CreateChangePort();
    ASSERT_NE(port_, nullptr);
    uint32_t error = 99;
    watch_ = plat::OpenDirectoryWatch(dir_.LongForm(), &error);
    ASSERT_NE(watch_, nullptr) << error;
    EXPECT_EQ(error, 0u);
    ASSERT_TRUE(port_->Associate(*watch_, key_));
  }

  // Packets until one names `wanted`, the read armed again after each; false at the quit
  // packet or when a packet says changes were lost.
  bool WaitForName(const std::u16string& wanted, uint32_t action) {
    Watchdog watchdog(*port_);
    for (;;) {
      const plat::Completion taken = port_->GetQueuedCompletion();
      if (taken.key != &key_ || taken.bytes == 0) return false;
      for (const Change& change : Parse(buffer_, taken.bytes)) {
        if (change.first == action && change.second == wanted) return true;
      }
      if (!port_->ReadChanges(*watch_, buffer_.data(), kBytes)) return false;
    }
  }

  static constexpr uint32_t kBytes = 65536;
  TempDirectory dir_;
  plat::CompletionKey key_;
  std::unique_ptr<plat::ChangePort> port_;
  std::unique_ptr<plat::DirectoryWatch> watch_;
  std::vector<uint32_t> buffer_ = std::vector<uint32_t>(kBytes / 4);
};

TEST_F(DirectoryWatchTest, NamesFilesWrittenInTheDirectoryAndBelowIt) {
  ASSERT_TRUE(port_->ReadChanges(*watch_, buffer_.data(), kBytes));
  // One read is armed at a time.
  EXPECT_FALSE(port_->ReadChanges(*watch_, buffer_.data(), kBytes));
  WriteFile(dir_.path() / "a.php", "<?php");
  EXPECT_TRUE(WaitForName(u"a.php", plat::kActionAdded));

  // Made once the watch is there: Wine watches a sub-directory that existed before only once a
  // program opens it (Windows itself watches the whole tree from the start).
  ASSERT_TRUE(port_->ReadChanges(*watch_, buffer_.data(), kBytes));
  std::filesystem::create_directories(dir_.path() / "news" / "today");
  EXPECT_TRUE(WaitForName(u"news\\today", plat::kActionAdded));
  ASSERT_TRUE(port_->ReadChanges(*watch_, buffer_.data(), kBytes));
  WriteFile(dir_.path() / "news" / "today" / "b.php", "<?php");
  EXPECT_TRUE(WaitForName(u"news\\today\\b.php", plat::kActionAdded));

  ASSERT_TRUE(port_->ReadChanges(*watch_, buffer_.data(), kBytes));
  std::filesystem::rename(dir_.path() / "a.php", dir_.path() / "news" / "c.php");
  EXPECT_TRUE(WaitForName(u"news\\c.php", plat::kActionRenamedNewName));
}

TEST_F(DirectoryWatchTest, ChangesThatDoNotFitArriveAsAnEmptyPacket) {
  ASSERT_TRUE(port_->ReadChanges(*watch_, buffer_.data(), 16));
  WriteFile(dir_.path() / "a-name-longer-than-the-buffer.php", "<?php");
  Watchdog watchdog(*port_);
  const plat::Completion taken = port_->GetQueuedCompletion();
  EXPECT_EQ(taken.key, &key_);
  EXPECT_EQ(taken.bytes, 0u);
}

TEST_F(DirectoryWatchTest, QuitPacketEndsTheWaitAndAClosedWatchSendsNothing) {
  ASSERT_TRUE(port_->ReadChanges(*watch_, buffer_.data(), kBytes));
  // The armed read is cancelled by the close; its packet must not reach the reader.
  watch_.reset();
  std::thread poster([this] {
    Sleep(50);
    port_->PostQueuedCompletion(0, nullptr);
  });
  const plat::Completion taken = port_->GetQueuedCompletion();
  poster.join();
  EXPECT_EQ(taken.key, nullptr);
  EXPECT_EQ(taken.bytes, 0u);
}

TEST(DirectoryWatchOpen, RefusesWhatIsNoDirectoryWithItsWin32Error) {
  TempDirectory dir;
  WriteFile(dir.path() / "file.php", "x");
  const struct {
    std::u16string name;
    uint32_t error;
  } cases[] = {
      {u"\\missing", plat::kErrorFileNotFound},
      {u"\\missing\\below", plat::kErrorPathNotFound},
      {u"\\file.php", plat::kErrorDirectory},
  };
  for (const auto& c : cases) {
    uint32_t error = 0;
    EXPECT_EQ(plat::OpenDirectoryWatch(dir.LongForm() + c.name, &error), nullptr);
    EXPECT_EQ(error, c.error) << std::filesystem::path(c.name).string();
  }
}

// A link below the drive root is never followed by the cleaning, so a tree reached through one
// is refused, as a loop of links is.
TEST(DirectoryWatchOpen, RefusesADirectoryReachedThroughALink) {
  TempDirectory dir;
  std::filesystem::create_directories(dir.path() / "real" / "below");
  std::error_code error;
  std::filesystem::create_directory_symlink(dir.path() / "real", dir.path() / "link", error);
  if (error || (GetFileAttributesW((dir.path() / "link").c_str()) & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    GTEST_SKIP() << "no directory link could be made here";
  }
  for (const char16_t* name : {u"\\link", u"\\link\\below"}) {
    uint32_t code = 0;
    EXPECT_EQ(plat::OpenDirectoryWatch(dir.LongForm() + name, &code), nullptr);
    EXPECT_EQ(code, plat::kErrorCantResolveFilename);
  }
  uint32_t code = 99;
  EXPECT_NE(plat::OpenDirectoryWatch(dir.LongForm() + u"\\real\\below", &code), nullptr);
  EXPECT_EQ(code, 0u);
}

}  // namespace
