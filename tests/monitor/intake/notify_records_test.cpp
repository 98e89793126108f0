/*
 * Checks the walk over packed change-notification records by building buffers by hand and
 * comparing what the callback receives. Lay turns a list of records into bytes, and Walk turns
 * bytes back into a list, so a full round trip must return the input in order. The remaining cases
 * shorten the byte count or damage an offset to pin down where the walk stops.
 */
#include "monitor/intake/notify_records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct Record {
  uint32_t action;
  std::u16string name;
};

// Records laid out as the system lays them out: 4-byte aligned, last next-offset 0.
std::vector<unsigned char> Lay(const std::vector<Record>& records) {
  std::vector<unsigned char> out;
  for (size_t i = 0; i < records.size(); ++i) {
    size_t start = out.size();
    uint32_t nameBytes = static_cast<uint32_t>(records[i].name.size() * 2);
    // Rounds up to 4 bytes: "a.php" has 10 name bytes, so 12 + 10 = 22 becomes 24.
    uint32_t size = (12 + nameBytes + 3) & ~3u;
    out.resize(start + size, 0);
    uint32_t next = i + 1 < records.size() ? size : 0;
    std::memcpy(&out[start], &next, 4);
    std::memcpy(&out[start + 4], &records[i].action, 4);
    std::memcpy(&out[start + 8], &nameBytes, 4);
    std::memcpy(&out[start + 12], records[i].name.data(), nameBytes);
  }
  return out;
}

std::vector<Record> Walk(const std::vector<unsigned char>& bytes, uint32_t count) {
  std::vector<Record> seen;
  WalkNotifyRecords(bytes.data(), count, [&](uint32_t action, std::u16string_view name) {
    // Copies the name, since the view need not outlive the callback.
    seen.push_back({action, std::u16string(name)});
  });
  return seen;
}

// EXPECT_EQ on the vectors needs this to compare elements.
bool operator==(const Record& a, const Record& b) { return a.action == b.action && a.name == b.name; }

TEST(NotifyRecords, WalksEveryRecordInBufferOrder) {
  const std::vector<Record> records = {
      {1, u"a.php"},
      {3, u"news\\2015\\deep\\b.php"},
      {4, u"old.php"},
      {5, u"new name.php"},
      {2, u"gone.asp"},
      {3, u"\u4E2D\u6587.php"},
  };
  auto bytes = Lay(records);
  EXPECT_EQ(Walk(bytes, static_cast<uint32_t>(bytes.size())), records);
}

TEST(NotifyRecords, NothingToWalkOrNothingBeyondTheDeliveredBytes) {
  auto bytes = Lay({{1, u"a.php"}, {3, u"b.php"}});
  EXPECT_TRUE(Walk(bytes, 0).empty()) << "a packet of 0 bytes carries no record";
  // A record that reaches past the delivered count is not read.
  EXPECT_EQ(Walk(bytes, 24).size(), 1u);
  EXPECT_EQ(Walk(bytes, 21).size(), 0u) << "the first name reaches byte 22";
  // Eleven bytes cannot hold even the 12-byte fixed part.
  EXPECT_EQ(Walk(bytes, 11).size(), 0u);

  // A next-entry offset pointing outside the delivered bytes ends the walk.
  uint32_t wild = 0x7FFFFFF0;
  // Overwrites the first record's next offset; its own name stays intact, so it is still reported.
  std::memcpy(bytes.data(), &wild, 4);
  EXPECT_EQ(Walk(bytes, static_cast<uint32_t>(bytes.size())).size(), 1u);
}

}  // namespace
