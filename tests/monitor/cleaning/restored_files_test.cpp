// The record of restored files: what a watching Monitor leaves alone, and how the record stays
// small and current.
#include "monitor/cleaning/restored_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/code_page.h"
#include "tests/monitor/cleaning/cleaning_state.h"
#include "tests/support/test_support.h"

namespace {

// Gives each test its own install directory, and so its own record file, under a temporary root.
// The install path ends with a backslash, the form in which it is handed to the code under test.
class RestoredFilesTest : public ::testing::Test {
 protected:
  TempDir dir;
  FakeClock clock;
  std::string exe;

  void SetUp() override {
    exe = dir.drive("app") + "\\";
    std::filesystem::create_directories(dir.hostPath("app"));
  }
  std::u16string Long(const std::string& relative) {
    return plat::GbkToWide("\\\\?\\" + dir.drive(relative));
  }
  // EXPECT is used because ASSERT cannot return from a function that yields a value; after a
  // failure the caller gets a default identity.
  plat::FileIdentity Identity(const std::string& relative) {
    plat::FileIdentity identity;
    EXPECT_EQ(plat::QueryEntry(Long(relative), &identity), plat::EntryKind::kFile);
    return identity;
  }
  // Takes the identity at the moment of the call, so the file must exist already, and any later
  // write makes the record stale.
  bool Remember(const std::string& relative) {
    return RememberRestoredFile(exe, Long(relative), Identity(relative));
  }
  std::vector<RestoredRecord> Records() { return ParseRestoredRecords(dir.read("app/Config/Restored.txt")); }
};

TEST_F(RestoredFilesTest, AFileIsLeftAloneOnlyWhileItIsExactlyAsRestored) {
  dir.write("www/a.php", "restored");
  ASSERT_TRUE(Remember("www/a.php"));
  RestoredFiles restored(exe);
  EXPECT_TRUE(restored.IsAsRestored(Identity("www/a.php")));
  std::ofstream(dir.hostPath("www/a.php"), std::ios::app) << " and changed";
  EXPECT_FALSE(restored.IsAsRestored(Identity("www/a.php")));

  // Written again with as many bytes and its modification time set back, as the site's user
  // can: the status-change time still moved.
  dir.write("www/c.php", "restored");
  ASSERT_TRUE(Remember("www/c.php"));
  const plat::FileIdentity asRestored = Identity("www/c.php");
  EXPECT_TRUE(restored.IsAsRestored(asRestored));
  dir.write("www/c.php", "infected");
  struct timespec times[2] = {{0, UTIME_OMIT},
                              {static_cast<time_t>(asRestored.modifiedNs / 1000000000),
                               static_cast<long>(asRestored.modifiedNs % 1000000000)}};
  ASSERT_EQ(utimensat(AT_FDCWD, dir.hostPath("www/c.php").c_str(), times, 0), 0);
  const plat::FileIdentity rewritten = Identity("www/c.php");
  ASSERT_EQ(rewritten.modifiedNs, asRestored.modifiedNs);
  EXPECT_FALSE(restored.IsAsRestored(rewritten));

  // A record written while the Monitor runs is seen at its next look.
  dir.write("www/b.php", "restored too");
  ASSERT_TRUE(Remember("www/b.php"));
  EXPECT_TRUE(restored.IsAsRestored(Identity("www/b.php")));
  const std::string text = dir.read("app/Config/Restored.txt");
  EXPECT_EQ(text.find("\r\n"), text.find('\n') - 1) << "CR LF lines";
}

TEST_F(RestoredFilesTest, RecordsOfChangedFilesAndTheOldestBeyondTheBoundGo) {
  dir.write("www/changed.php", "x");
  dir.write("www/same.php", "x");
  ASSERT_TRUE(Remember("www/changed.php"));
  ASSERT_TRUE(Remember("www/same.php"));
  ASSERT_TRUE(Remember("www/same.php"));  // a path has one record, the newest
  std::ofstream(dir.hostPath("www/changed.php"), std::ios::app) << "y";
  dir.write("www/new.php", "x");
  ASSERT_TRUE(Remember("www/new.php"));
  std::vector<RestoredRecord> records = Records();
  // Three paths were remembered, but the changed one was dropped when a later record was written.
  // The rest stand oldest first.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].path, dir.drive("www\\same.php"));
  EXPECT_EQ(records[1].path, dir.drive("www\\new.php"));

  for (size_t i = 0; i < kMaxRestoredRecords + 5; ++i) {
    const std::string name = "many/" + std::to_string(i) + ".php";
    dir.write(name, "x");
    ASSERT_TRUE(Remember(name));
  }
  records = Records();
  ASSERT_EQ(records.size(), kMaxRestoredRecords);
  EXPECT_EQ(records.back().path, dir.drive("many\\" + std::to_string(kMaxRestoredRecords + 4) + ".php"));
  // The files are all unchanged, so only the bound removes records: same.php, new.php and numbers
  // 0 to 4 go, and 5 to kMaxRestoredRecords + 4 stay.
  EXPECT_EQ(records.front().path, dir.drive("many\\5.php"));
}

// A file is recorded before it is back, when only its place and size are known: the record
// takes it with both times in its span, and not the file it replaces, nor one written after.
TEST_F(RestoredFilesTest, AComingFileIsKnownTheMomentItIsBack) {
  dir.write("www/a.php", "old");
  dir.write("www/.coming", "restored");
  const plat::FileIdentity old = Identity("www/a.php"), staged = Identity("www/.coming");
  const plat::ComingIdentity coming{staged.device, staged.inode, staged.size, staged.modifiedNs};
  ASSERT_TRUE(RememberComingRestoredFile(exe, Long("www/a.php"), coming));
  RestoredFiles restored(exe);
  EXPECT_FALSE(restored.IsAsRestored(old));
  std::filesystem::rename(dir.hostPath("www/.coming"), dir.hostPath("www/a.php"));
  const plat::FileIdentity back = Identity("www/a.php");
  ASSERT_NE(back.changedNs, staged.changedNs) << "the rename moves the status-change time";
  EXPECT_TRUE(restored.IsAsRestored(back));
  ASSERT_EQ(Records().size(), 1u);
  EXPECT_TRUE(Records()[0].coming);

  // Beyond the span, a rewrite of as many bytes with the time set back is no restored file.
  plat::FileIdentity later = back;
  later.changedNs = staged.modifiedNs + kComingSpanNs + 1;
  EXPECT_FALSE(restored.IsAsRestored(later));

  // The exact record takes the place of the coming one; a restore not done drops it.
  ASSERT_TRUE(Remember("www/a.php"));
  ASSERT_EQ(Records().size(), 1u);
  EXPECT_FALSE(Records()[0].coming);
  EXPECT_TRUE(restored.IsAsRestored(back));
  ForgetRestoredFile(exe, Long("www/a.php"));
  EXPECT_TRUE(Records().empty());
  EXPECT_FALSE(restored.IsAsRestored(back));
}

// A line of an earlier version, without the status-change time, is no record either.
TEST(RestoredRecords, MalformedLinesAreSkipped) {
  const std::vector<RestoredRecord> records = ParseRestoredRecords(
      "1 2 3 4 9 C:\\a b.php\r\n\r\nx 2 3 4 9 C:\\b.php\r\n1 2 3 4 C:\\c.php\n5 6 7 -8 10 D:\\d.php");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].path, "C:\\a b.php");
  EXPECT_EQ(records[0].size, 3u);
  EXPECT_EQ(records[0].changedNs, 9);
  EXPECT_EQ(records[1].modifiedNs, -8);
  EXPECT_EQ(FormatRestoredRecords(records), "1 2 3 4 9 C:\\a b.php\r\n5 6 7 -8 10 D:\\d.php\r\n");

  // A coming file's span, which must not end before it starts.
  const std::vector<RestoredRecord> coming =
      ParseRestoredRecords("1 2 3 4..9 C:\\e.php\r\n1 2 3 9..4 C:\\f.php\r\n1 2 3 4.. C:\\g.php\r\n");
  ASSERT_EQ(coming.size(), 1u);
  EXPECT_TRUE(coming[0].coming);
  EXPECT_EQ(FormatRestoredRecords(coming), "1 2 3 4..9 C:\\e.php\r\n");
}

}  // namespace
