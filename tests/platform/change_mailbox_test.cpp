#include "platform/linux/change_mailbox.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/platform/change_records_support.h"

namespace plat::host {
namespace {

TEST(ChangeMailboxTest, RecordsAreLaidOutAsTheReaderWalksThem) {
  ChangeMailbox mailbox;
  // Names of 1, 2 and 3 characters: 14, 16 and 18 bytes, padded to 16, 16 and 20.
  mailbox.Add(kActionAdded, u"a");
  mailbox.Add(kActionModified, u"b\\c");
  mailbox.Add(kActionRenamedNewName, u"\x9875\xDCFF");
  std::vector<uint8_t> buffer(256, 0xEE);
  uint32_t bytes = 0;
  ASSERT_TRUE(mailbox.Arm(buffer.data(), 256, &bytes));
  const std::vector<uint8_t> expected = {
      16, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 'a', 0, 0, 0,                                // 0
      20, 0, 0, 0, 3, 0, 0, 0, 6, 0, 0, 0, 'b', 0, '\\', 0, 'c', 0, 0, 0,               // 16
      0, 0, 0, 0, 5, 0, 0, 0, 4, 0, 0, 0, 0x75, 0x98, 0xFF, 0xDC,                       // 36
  };
  ASSERT_EQ(bytes, expected.size());
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + bytes), expected);
  EXPECT_EQ(buffer[bytes], 0xEE);  // nothing written past the packet
  EXPECT_FALSE(mailbox.armed());
}

TEST(ChangeMailboxTest, RunsOfTheSameChangeBecomeOneRecord) {
  ChangeMailbox mailbox;
  // What a copy leaves: a create, many writes and the close, then a write elsewhere and back.
  for (uint32_t action : {1u, 3u, 3u, 3u, 3u}) mailbox.Add(action, u"x.php");
  mailbox.Add(kActionModified, u"y.php");
  mailbox.Add(kActionModified, u"x.php");
  mailbox.Add(kActionModified, u"x.ph");
  std::vector<uint8_t> buffer(kNotifyBufferBytes);
  uint32_t bytes = 0;
  ASSERT_TRUE(mailbox.Arm(buffer.data(), kNotifyBufferBytes, &bytes));
  EXPECT_EQ(ParseRecords(buffer.data(), bytes),
            (std::vector<ChangeRecord>{{1, u"x.php"}, {3, u"x.php"}, {3, u"y.php"},
                                       {3, u"x.php"}, {3, u"x.ph"}}));
}

TEST(ChangeMailboxTest, ArmedReadIsFilledOnDeliveryAndDisarmed) {
  ChangeMailbox mailbox;
  std::vector<uint8_t> buffer(kNotifyBufferBytes);
  uint32_t bytes = 0;
  EXPECT_FALSE(mailbox.Arm(buffer.data(), kNotifyBufferBytes, &bytes));  // nothing yet
  EXPECT_FALSE(mailbox.Deliver(&bytes));
  mailbox.Add(kActionRemoved, u"gone.php");
  ASSERT_TRUE(mailbox.Deliver(&bytes));
  EXPECT_EQ(ParseRecords(buffer.data(), bytes), (std::vector<ChangeRecord>{{2, u"gone.php"}}));
  // Disarmed: the next change waits for the next read.
  mailbox.Add(kActionAdded, u"later.php");
  EXPECT_FALSE(mailbox.Deliver(&bytes));
  ASSERT_TRUE(mailbox.Arm(buffer.data(), kNotifyBufferBytes, &bytes));
  EXPECT_EQ(ParseRecords(buffer.data(), bytes), (std::vector<ChangeRecord>{{1, u"later.php"}}));
}

// Changes kept while no read is armed: up to the length of the last read, as a directory's
// change buffer keeps them; beyond it, or after a loss, the next completion has 0 bytes and
// watching goes on normally after it.
TEST(ChangeMailboxTest, KeptChangesBeyondTheLastReadAreLostAsOneEmptyCompletion) {
  struct Case {
    const char* what;
    uint32_t lastLength;   // length of the read armed (and completed) before
    int keptRecords;       // 16-byte records of "k" + one character, kept meanwhile
    bool kernelOverflow;   // the kernel reported lost events meanwhile
    uint32_t nextLength;   // length of the read armed afterwards
    uint32_t expectBytes;
  };
  const Case cases[] = {
      {"fits the last read", 64, 4, false, 64, 64},
      {"one record too many", 64, 5, false, 64, 0},
      {"kernel overflow", 64, 1, true, 64, 0},
      {"kept under a larger read, armed with a smaller one", 64, 4, false, 48, 0},
      {"full 2 MiB buffer", kNotifyBufferBytes, 131073, false, kNotifyBufferBytes, 0},
  };
  std::vector<uint8_t> buffer(kNotifyBufferBytes);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ChangeMailbox mailbox;
    uint32_t bytes = 0;
    ASSERT_FALSE(mailbox.Arm(buffer.data(), c.lastLength, &bytes));
    mailbox.Add(kActionAdded, u"first");
    ASSERT_TRUE(mailbox.Deliver(&bytes));
    for (int i = 0; i < c.keptRecords; ++i) {
      mailbox.Add(kActionModified, std::u16string(u"k") + static_cast<char16_t>(u'0' + i % 2));
    }
    if (c.kernelOverflow) mailbox.MarkLost();
    ASSERT_TRUE(mailbox.Arm(buffer.data(), c.nextLength, &bytes));
    EXPECT_EQ(bytes, c.expectBytes);
    // Watching goes on: the next change arrives whole.
    EXPECT_FALSE(mailbox.Arm(buffer.data(), c.nextLength, &bytes));
    mailbox.Add(kActionAdded, u"next");
    ASSERT_TRUE(mailbox.Deliver(&bytes));
    EXPECT_EQ(ParseRecords(buffer.data(), bytes), (std::vector<ChangeRecord>{{1, u"next"}}));
  }
}

}  // namespace
}  // namespace plat::host
