/*
 * Checks when files listed for another try come due, which reason they carry and how many fit.
 * Time moves only through the fake clock, so each due moment is hit to the millisecond. TakeDue
 * hands out paths but leaves them listed, while Take removes one path and returns the reason last
 * given to Remember.
 */
#include "monitor/intake/retry_list.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

using Paths = std::vector<std::u16string>;

TEST(RetryList, FilesComeDueAMinuteAfterTheirLastTryUntilTakenOff) {
  FakeClock clock;
  // 4096 ms before the 32-bit tick wraps, so the first step of 30000 ms already crosses zero.
  clock.tick = 0xFFFFF000u;  // the tick wraps on the way
  RetryList list(clock);
  EXPECT_TRUE(list.Remember(u"a", 3));
  clock.tick += 30000;
  EXPECT_TRUE(list.Remember(u"b", 4));
  clock.tick += 29999;
  EXPECT_EQ(list.TakeDue(), Paths{});
  clock.tick += 1;
  EXPECT_EQ(list.TakeDue(), Paths{u"a"});
  EXPECT_EQ(list.TakeDue(), Paths{}) << "due again a minute after this try";
  // Counted from the start, b was listed at 30000 and is due at 90000; a, tried at 60000, follows
  // at 120000.
  clock.tick += 30000;
  EXPECT_EQ(list.TakeDue(), Paths{u"b"});
  clock.tick += 30000;
  EXPECT_EQ(list.TakeDue(), Paths{u"a"});

  // A failed try lists the file anew with its latest reason.
  EXPECT_TRUE(list.Remember(u"b", 5));
  EXPECT_EQ(list.Take(u"a"), 3);
  EXPECT_EQ(list.Take(u"a"), std::nullopt);
  EXPECT_EQ(list.Count(), 1u);
  clock.tick += 60000;
  EXPECT_EQ(list.TakeDue(), Paths{u"b"});
  EXPECT_EQ(list.Take(u"b"), 5);
  EXPECT_EQ(list.Count(), 0u);
}

TEST(RetryList, HoldsAtMostItsBound) {
  FakeClock clock;
  RetryList list(clock);
  for (size_t i = 0; i < RetryList::kMaxFiles; ++i) {
    // Every i needs its own name, or the list would not fill: 0 gives fx0, 150 gives fxxb.
    ASSERT_TRUE(list.Remember(u"f" + std::u16string(i / 100 + 1, u'x') + char16_t(u'0' + i % 100), 1));
  }
  EXPECT_EQ(list.Count(), RetryList::kMaxFiles);
  EXPECT_FALSE(list.Remember(u"one more", 1));
  EXPECT_TRUE(list.Remember(u"f" + std::u16string(1, u'x') + u"0", 2)) << "a listed file is updated";
  ASSERT_TRUE(list.Take(u"fx0").has_value());
  EXPECT_TRUE(list.Remember(u"one more", 1));
  clock.tick += RetryList::kIntervalMs;
  EXPECT_EQ(list.TakeDue().size(), RetryList::kMaxFiles);
}

}  // namespace
