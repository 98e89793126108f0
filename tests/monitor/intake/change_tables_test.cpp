#include "monitor/intake/change_tables.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"

namespace {

// Filling the handled-file table costs over a billion record visits on one thread: nothing for
// ThreadSanitizer to find, and more than a minute under it. Those tests skip themselves there.
#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif

// Distinct paths of many lengths, so filling a table does not spend its time comparing texts.
std::u16string PathNumber(size_t n) {
  std::u16string path = u"\\\\?\\D:\\web\\" + std::u16string(n % 61, u'd') + u"\\f";
  for (char c : std::to_string(n)) path += static_cast<char16_t>(c);
  return path + u".php";
}

class ChangeEventTableTest : public ::testing::Test {
 protected:
  FakeClock clock;
  std::unique_ptr<ChangeEventTable> table = std::make_unique<ChangeEventTable>(clock);

  std::vector<std::u16string> TakeAll(uint32_t quietMs) {
    std::vector<std::u16string> taken;
    std::u16string path;
    while (table->TakeDueChangeEvent(quietMs, &path)) taken.push_back(path);
    return taken;
  }
};

TEST_F(ChangeEventTableTest, RepeatedEventsMergeAndWaitForQuietAfterTheLastOne) {
  const std::u16string a = u"\\\\?\\D:\\web\\news\\a.php";
  table->QueueChangeEvent(a);
  clock.tick += 2000;
  table->QueueChangeEvent(a);
  EXPECT_EQ(table->PendingCount(), 1u);

  std::u16string taken;
  clock.tick += 2999;
  EXPECT_FALSE(table->TakeDueChangeEvent(3000, &taken));
  clock.tick += 1;
  ASSERT_TRUE(table->TakeDueChangeEvent(3000, &taken));
  EXPECT_EQ(taken, a);
  EXPECT_EQ(table->PendingCount(), 0u);
  EXPECT_FALSE(table->TakeDueChangeEvent(0, &taken));
}

TEST_F(ChangeEventTableTest, AFileThatKeepsChangingIsNeverTakenNorExpires) {
  const std::u16string a = u"\\\\?\\D:\\web\\busy.php";
  std::u16string taken;
  // 2,000 changes 2.5 s apart: every change renews the stamp, so it is never quiet long enough.
  for (int i = 0; i < 2000; ++i) {
    table->QueueChangeEvent(a);
    clock.tick += 2500;
    ASSERT_FALSE(table->TakeDueChangeEvent(3000, &taken));
  }
  clock.tick += 500;
  ASSERT_TRUE(table->TakeDueChangeEvent(3000, &taken));
  EXPECT_EQ(taken, a);
}

TEST_F(ChangeEventTableTest, AnEventNotTakenForLongStaysQueuedAndIsCounted) {
  const std::u16string a = u"\\\\?\\D:\\web\\a.php", b = u"\\\\?\\D:\\web\\b.php";
  table->QueueChangeEvent(a);
  clock.tick += 300000;
  table->QueueChangeEvent(b);
  clock.tick += kLongWaitMs;
  EXPECT_EQ(table->CountWaitingLongerThan(kLongWaitMs), 1u) << "only a waited beyond the limit";
  clock.tick += 1000000;
  EXPECT_EQ(table->CountWaitingLongerThan(kLongWaitMs), 2u);
  // A busy worker that comes back late still cleans both, lowest record first.
  EXPECT_EQ(TakeAll(3000), (std::vector<std::u16string>{a, b}));
  EXPECT_EQ(table->CountWaitingLongerThan(kLongWaitMs), 0u);
}

TEST_F(ChangeEventTableTest, AStampFromBeforeATickWrapIsMovedToTheCurrentTick) {
  const std::u16string a = u"\\\\?\\D:\\web\\a.php";
  std::u16string taken;
  clock.tick = 0xFFFFF000u;
  table->QueueChangeEvent(a);
  clock.tick = 100;  // wrapped; a plain unsigned age would be 4,196 ms and the event due
  EXPECT_FALSE(table->TakeDueChangeEvent(3000, &taken));
  clock.tick = 3099;
  EXPECT_FALSE(table->TakeDueChangeEvent(3000, &taken));
  clock.tick = 3100;
  EXPECT_TRUE(table->TakeDueChangeEvent(3000, &taken));

  // The same correction in queueing: an event stamped far "ahead" is not taken for expired.
  clock.tick = 0x80000000u;
  table->QueueChangeEvent(a);
  clock.tick = 5;
  table->QueueChangeEvent(u"\\\\?\\D:\\web\\other.php");
  EXPECT_EQ(table->PendingCount(), 2u);
}

TEST_F(ChangeEventTableTest, AFullTableHoldsNewPathsAsideAndStillMergesPendingOnes) {
  for (size_t i = 0; i < kChangeEventRecords; ++i) table->QueueChangeEvent(PathNumber(i));
  table->QueueChangeEvent(PathNumber(kChangeEventRecords));
  table->QueueChangeEvent(PathNumber(kChangeEventRecords));  // held once
  EXPECT_EQ(table->PendingCount(), kChangeEventRecords);

  clock.tick += 5000;
  table->QueueChangeEvent(PathNumber(5));
  std::vector<std::u16string> taken = TakeAll(3000);
  ASSERT_EQ(taken.size(), kChangeEventRecords - 1);
  std::set<std::u16string> seen(taken.begin(), taken.end());
  EXPECT_EQ(seen.count(PathNumber(5)), 0u);
  EXPECT_EQ(seen.count(PathNumber(kChangeEventRecords)), 0u) << "its quiet period starts on entry";

  clock.tick += 3000;
  taken = TakeAll(3000);
  EXPECT_EQ(std::set<std::u16string>(taken.begin(), taken.end()),
            (std::set<std::u16string>{PathNumber(5), PathNumber(kChangeEventRecords)}));
}

// Both tables take a path for its exact code units.
TEST(PathIdentityTest, OnlyIdenticalPathsAreTheSameFile) {
  const struct {
    std::u16string_view first, second;
    bool same;
  } cases[] = {
      {u"\\\\?\\D:\\web\\a.php", u"\\\\?\\D:\\web\\a.php", true},
      {u"\\\\?\\D:\\web\\A.php", u"\\\\?\\D:\\web\\a.php", false},
      {u"\\\\?\\D:\\WEB\\a.php", u"\\\\?\\D:\\web\\a.php", false},
      {u"\\\\?\\D:\\web\\\u00c4.php", u"\\\\?\\D:\\web\\\u00e4.php", false},
      {u"\\\\?\\D:\\web\\a.php", u"\\\\?\\D:\\web\\a.php5", false},
      {u"\\\\?\\D:\\web\\a.ph", u"\\\\?\\D:\\web\\a.php", false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(::testing::Message() << "case " << i);
    FakeClock clock;
    auto events = std::make_unique<ChangeEventTable>(clock);
    events->QueueChangeEvent(c.first);
    events->QueueChangeEvent(c.second);
    EXPECT_EQ(events->PendingCount(), c.same ? 1u : 2u);

    auto handled = std::make_unique<HandledFileTable>(clock);
    EXPECT_EQ(handled->RememberHandledFile(c.first, 0, kHandledDatabase), 1);
    EXPECT_EQ(handled->IsRecentlyHandled(c.second, 0), c.same);
    EXPECT_EQ(handled->RememberHandledFile(c.second, 0, kHandledDatabase), c.same ? 0 : 1);
    EXPECT_EQ(handled->Count(), c.same ? 1u : 2u);
  }
}

// The scan stops at the highest record in use; a plain walk of all 9,999 records, as the table
// is defined, must give the same results whatever was freed where.
TEST_F(ChangeEventTableTest, BoundedScanAgreesWithAWalkOfTheWholeTable) {
  struct Reference {
    struct Record {
      bool inUse = false;
      std::u16string path;
      uint32_t lastTick = 0;
    };
    std::vector<Record> records = std::vector<Record>(kChangeEventRecords);
    void Queue(const std::u16string& path, uint32_t now) {
      for (Record& r : records) {
        if (!r.inUse) continue;
        if (r.lastTick > now) r.lastTick = now;
        if (r.path == path) {
          r.lastTick = now;
          return;
        }
      }
      for (Record& r : records) {
        if (!r.inUse) {
          r = Record{true, path, now};
          return;
        }
      }
    }
    bool Take(uint32_t quiet, uint32_t now, std::u16string* path) {
      for (Record& r : records) {
        if (!r.inUse) continue;
        if (r.lastTick > now) r.lastTick = now;
        if (now - r.lastTick >= quiet) {
          *path = r.path;
          r = Record();
          return true;
        }
      }
      return false;
    }
    size_t Pending() const {
      size_t n = 0;
      for (const Record& r : records) n += r.inUse ? 1 : 0;
      return n;
    }
  } reference;

  std::mt19937 random(7);
  const uint32_t steps[] = {0, 0, 1000, 4000, 250000, 700000};
  const uint32_t quiets[] = {0, 3000, 300000};
  for (int i = 0; i < 4000; ++i) {
    clock.tick += steps[random() % std::size(steps)];
    if (random() % 3 != 0) {
      std::u16string path = PathNumber(random() % 40);
      table->QueueChangeEvent(path);
      reference.Queue(path, clock.tick);
    } else {
      uint32_t quiet = quiets[random() % std::size(quiets)];
      std::u16string got, expected;
      bool found = table->TakeDueChangeEvent(quiet, &got);
      ASSERT_EQ(found, reference.Take(quiet, clock.tick, &expected)) << "step " << i;
      if (found) {
        ASSERT_EQ(got, expected) << "step " << i;
      }
    }
    ASSERT_EQ(table->PendingCount(), reference.Pending()) << "step " << i;
  }
}

class HandledFileTableTest : public ::testing::Test {
 protected:
  FakeClock clock;
  std::unique_ptr<HandledFileTable> table = std::make_unique<HandledFileTable>(clock);
};

TEST_F(HandledFileTableTest, SizeZeroHitsDatabaseRecordsAndTextRecordsOfSizeZero) {
  const std::u16string database = u"\\\\?\\D:\\web\\data.mdb", empty = u"\\\\?\\D:\\web\\empty.php",
                       text = u"\\\\?\\D:\\web\\a.php";
  EXPECT_EQ(table->RememberHandledFile(database, 0, kHandledDatabase), 1);
  EXPECT_EQ(table->RememberHandledFile(empty, 0, kHandledText), 1);
  EXPECT_EQ(table->RememberHandledFile(text, 5, kHandledText), 1);

  EXPECT_TRUE(table->IsRecentlyHandled(database, 0));
  EXPECT_TRUE(table->IsRecentlyHandled(database, 123));
  EXPECT_TRUE(table->IsRecentlyHandled(empty, 0));
  EXPECT_FALSE(table->IsRecentlyHandled(text, 0));
  EXPECT_FALSE(table->IsRecentlyHandled(text, 6));
  EXPECT_TRUE(table->IsRecentlyHandled(text, 5));
  EXPECT_FALSE(table->IsRecentlyHandled(u"\\\\?\\D:\\web\\b.php", 0));
  EXPECT_EQ(table->Count(), 3u);  // a size mismatch frees nothing here
}

TEST_F(HandledFileTableTest, EveryHitRenewsTheEightHourLifetime) {
  const std::u16string a = u"\\\\?\\D:\\web\\a.php";
  table->RememberHandledFile(a, 10, kHandledText);
  clock.tick += kHandledLifetimeMs;
  EXPECT_TRUE(table->IsRecentlyHandled(a, 10));
  clock.tick += kHandledLifetimeMs;
  EXPECT_TRUE(table->IsRecentlyHandled(a, 10));
  clock.tick += kHandledLifetimeMs + 1;
  EXPECT_FALSE(table->IsRecentlyHandled(a, 10));
  EXPECT_EQ(table->Count(), 0u);
}

TEST_F(HandledFileTableTest, RememberingAgainRefreshesOrReplacesTheRecord) {
  const std::u16string a = u"\\\\?\\D:\\web\\a.php", db = u"\\\\?\\D:\\web\\x.mdb";
  EXPECT_EQ(table->RememberHandledFile(a, 1200, kHandledText), 1);
  EXPECT_EQ(table->RememberHandledFile(a, 900, kHandledText), 1);
  EXPECT_EQ(table->Count(), 1u);
  EXPECT_TRUE(table->IsRecentlyHandled(a, 900));
  EXPECT_FALSE(table->IsRecentlyHandled(a, 1200));
  EXPECT_EQ(table->RememberHandledFile(a, 900, kHandledText), 0);

  // A database record stays one whatever is remembered over it.
  EXPECT_EQ(table->RememberHandledFile(db, 0, kHandledDatabase), 1);
  EXPECT_EQ(table->RememberHandledFile(db, 77, kHandledText), 0);
  EXPECT_TRUE(table->IsRecentlyHandled(db, 5));
  EXPECT_EQ(table->Count(), 2u);

  // Replacing the top record, then a lower one, keeps every remaining record reachable.
  const std::u16string b = u"\\\\?\\D:\\web\\b.php";
  EXPECT_EQ(table->RememberHandledFile(b, 1, kHandledText), 1);
  EXPECT_EQ(table->RememberHandledFile(b, 2, kHandledText), 1);  // freed record 2, reused it
  EXPECT_EQ(table->RememberHandledFile(a, 3, kHandledText), 1);
  EXPECT_EQ(table->Count(), 3u);
  EXPECT_TRUE(table->IsRecentlyHandled(b, 2));
  EXPECT_TRUE(table->IsRecentlyHandled(a, 3));
  EXPECT_TRUE(table->IsRecentlyHandled(db, 0));
}

TEST_F(HandledFileTableTest, AboveTwentyFiveThousandInsertionUsesTheShortLifetime) {
  if (kThreadSanitizer) GTEST_SKIP();
  for (size_t i = 0; i <= kHandledCrowdedCount; ++i) {
    ASSERT_EQ(table->RememberHandledFile(PathNumber(i), 1, kHandledText), 1);
  }
  ASSERT_EQ(table->Count(), kHandledCrowdedCount + 1);
  clock.tick += kShortHandledLifetimeMs + 1;
  // Lookups keep the eight-hour lifetime, however crowded the table.
  EXPECT_TRUE(table->IsRecentlyHandled(PathNumber(kHandledCrowdedCount), 1));

  // The insertion frees old records only while the count is above 25,000: here just record 0,
  // which the new path then takes.
  EXPECT_EQ(table->RememberHandledFile(u"\\\\?\\D:\\web\\new.php", 1, kHandledText), 1);
  EXPECT_EQ(table->Count(), kHandledCrowdedCount + 1);
  EXPECT_FALSE(table->IsRecentlyHandled(PathNumber(0), 1));
  EXPECT_TRUE(table->IsRecentlyHandled(PathNumber(1), 1));
  EXPECT_TRUE(table->IsRecentlyHandled(PathNumber(kHandledCrowdedCount - 1), 1));
}

TEST_F(HandledFileTableTest, ReachingTheFlushLevelEmptiesTheTableBeforeTheNextInsertion) {
  if (kThreadSanitizer) GTEST_SKIP();
  for (size_t i = 0; i < kHandledFlushLevel; ++i) {
    ASSERT_EQ(table->RememberHandledFile(PathNumber(i), 1, kHandledText), 1);
  }
  ASSERT_EQ(table->Count(), kHandledFlushLevel);
  EXPECT_TRUE(table->IsRecentlyHandled(PathNumber(0), 1));
  // Even a path already remembered is inserted anew: the flush comes before the search.
  EXPECT_EQ(table->RememberHandledFile(PathNumber(7), 1, kHandledText), 1);
  EXPECT_EQ(table->Count(), 1u);
  EXPECT_FALSE(table->IsRecentlyHandled(PathNumber(0), 1));
  EXPECT_TRUE(table->IsRecentlyHandled(PathNumber(7), 1));
}

// The reader thread queues and looks up while the worker takes and remembers.
TEST(ChangeTablesConcurrencyTest, ReaderAndWorkerShareTheTables) {
  FakeClock clock;  // never moved while the threads run
  auto events = std::make_unique<ChangeEventTable>(clock);
  auto handled = std::make_unique<HandledFileTable>(clock);
  constexpr size_t kPaths = 3000;
  std::atomic<bool> readerDone{false};

  std::thread reader([&] {
    for (size_t i = 0; i < kPaths; ++i) {
      if (!handled->IsRecentlyHandled(PathNumber(i), 0)) events->QueueChangeEvent(PathNumber(i));
    }
    readerDone = true;
  });
  std::set<std::u16string> taken;
  std::thread worker([&] {
    std::u16string path;
    while (true) {
      bool done = readerDone;
      if (events->TakeDueChangeEvent(0, &path)) {
        taken.insert(path);
        handled->RememberHandledFile(path, 10, kHandledText);
      } else if (done) {
        break;
      }
    }
  });
  reader.join();
  worker.join();
  EXPECT_EQ(taken.size(), kPaths);
  EXPECT_EQ(handled->Count(), kPaths);
  EXPECT_EQ(events->PendingCount(), 0u);
}

}  // namespace
