#include "monitor/intake/change_tables.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_labels.h"
#include "tests/support/test_support.h"

namespace {

// The walk that the handled-file table is compared with costs over a billion record visits on
// one thread: nothing for ThreadSanitizer to find, and more than a minute under it. That test
// skips itself there.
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
  // The held path enters as the first record is taken, already quiet for 5 s: it is taken in
  // the same round, not a quiet period later.
  ASSERT_EQ(taken.size(), kChangeEventRecords);
  std::set<std::u16string> seen(taken.begin(), taken.end());
  EXPECT_EQ(seen.count(PathNumber(5)), 0u);
  EXPECT_EQ(seen.count(PathNumber(kChangeEventRecords)), 1u);

  clock.tick += 3000;
  EXPECT_EQ(TakeAll(3000), std::vector<std::u16string>{PathNumber(5)});
}

// A file held aside is due at its own latest change, whenever a record frees up for it.
TEST_F(ChangeEventTableTest, AHeldAsideFileIsDueAtItsOwnLatestChange) {
  const std::u16string held = u"\\\\?\\D:\\web\\held.php";
  for (size_t i = 0; i < kChangeEventRecords; ++i) table->QueueChangeEvent(PathNumber(i));
  clock.tick += 1000;
  table->QueueChangeEvent(held);
  clock.tick += 1500;
  table->QueueChangeEvent(held);  // changed again while held aside: its stamp moves on
  const uint32_t lastChange = clock.tick;

  clock.tick += 500;  // the table's records are due, the held file not yet
  std::u16string path;
  ASSERT_TRUE(table->TakeDueChangeEvent(3000, &path));
  EXPECT_EQ(path, PathNumber(0));
  EXPECT_EQ(TakeAll(3000).size(), kChangeEventRecords - 1) << "all but the held file";
  EXPECT_EQ(table->PendingCount(), 1u);
  EXPECT_EQ(table->MsUntilDue(3000), lastChange + 3000 - clock.tick);

  clock.tick = lastChange + 2999;
  EXPECT_FALSE(table->TakeDueChangeEvent(3000, &path));
  clock.tick = lastChange + 3000;
  EXPECT_EQ(table->MsUntilDue(3000), 0u);
  ASSERT_TRUE(table->TakeDueChangeEvent(3000, &path));
  EXPECT_EQ(path, held);
  EXPECT_EQ(table->MsUntilDue(3000), UINT32_MAX) << "nothing queued";
}

// What a waiting worker is told: the time until the earliest file is due, never earlier.
TEST_F(ChangeEventTableTest, TheWaitEndsWhenTheEarliestFileHasBeenQuietLongEnough) {
  const std::u16string a = u"\\\\?\\D:\\web\\a.php", b = u"\\\\?\\D:\\web\\b.php";
  EXPECT_EQ(table->MsUntilDue(3000), UINT32_MAX);
  table->QueueChangeEvent(a);
  clock.tick += 1000;
  table->QueueChangeEvent(b);
  EXPECT_EQ(table->MsUntilDue(3000), 2000u);
  table->QueueChangeEvent(a);  // a changed again: b is now the earliest
  EXPECT_EQ(table->MsUntilDue(3000), 3000u);
  clock.tick += 2999;
  EXPECT_EQ(table->MsUntilDue(3000), 1u);
  std::u16string path;
  EXPECT_FALSE(table->TakeDueChangeEvent(3000, &path));
  clock.tick += 1;
  EXPECT_EQ(table->MsUntilDue(3000), 0u);
  EXPECT_EQ(TakeAll(3000), (std::vector<std::u16string>{a, b})) << "both due: lowest first";

  // Only a file entering the empty table wakes the worker; a later one is due later anyway.
  plat::WakeEvent arrival;
  table->WakeOnArrival(&arrival);
  table->QueueChangeEvent(a);
  EXPECT_TRUE(arrival.TakeIfSet());
  table->QueueChangeEvent(b);
  table->QueueChangeEvent(a);
  EXPECT_FALSE(arrival.TakeIfSet());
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

// After 49,998 remembered files, lookups find and miss exactly as in a small table, with the
// lifetimes intact: each case is looked up in order on the same table.
TEST_F(HandledFileTableTest, LookupsInAFullTableKeepTheirAnswersAndLifetimes) {
  constexpr size_t kFiles = kHandledFlushLevel - 1;
  const std::u16string database = u"\\\\?\\D:\\web\\data.mdb";
  for (size_t i = 0; i < kFiles - 1; ++i) {
    if (i == kFiles / 2) clock.tick += kShortHandledLifetimeMs;  // the second half is younger
    ASSERT_EQ(table->RememberHandledFile(PathNumber(i), static_cast<uint32_t>(i), kHandledText), 1);
  }
  ASSERT_EQ(table->RememberHandledFile(database, 0, kHandledDatabase), 1);
  ASSERT_EQ(table->Count(), kFiles);

  const struct {
    uint32_t advanceMs;
    std::u16string path;
    uint32_t size;
    bool hit;
    uint32_t countAfter;
  } cases[] = {
      {0, PathNumber(0), 0, true, kFiles},  // record 0 is young again
      {0, PathNumber(0), 1, false, kFiles},
      {0, PathNumber(kFiles - 2), kFiles - 2, true, kFiles},
      {0, database, 12345, true, kFiles},
      {0, PathNumber(kFiles), kFiles, false, kFiles},
      {0, PathNumber(12), 12, true, kFiles},
      // The older half is past eight hours but for records 0 and 12: a hit frees only the
      // expired records below it (1 to 11), a miss frees them all.
      {kHandledLifetimeMs - kShortHandledLifetimeMs + 1, PathNumber(12), 12, true, kFiles - 11},
      {0, PathNumber(3), 3, false, kFiles - (kFiles / 2 - 2)},
      {0, PathNumber(kFiles / 2), kFiles / 2, true, kFiles - (kFiles / 2 - 2)},
      {0, PathNumber(0), 0, true, kFiles - (kFiles / 2 - 2)},
      // Eight hours on, only the three files hit since are left; the crowding never shortens a
      // lookup's lifetime.
      {kHandledLifetimeMs, PathNumber(12), 12, true, kFiles - (kFiles / 2 - 2)},
      {0, PathNumber(kFiles / 2), kFiles / 2, true, kFiles - (kFiles / 2 - 2)},
      {0, database, 0, false, 3},
      {0, PathNumber(0), 0, true, 3},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(::testing::Message() << "case " << i);
    clock.tick += c.advanceMs;
    EXPECT_EQ(table->IsRecentlyHandled(c.path, c.size), c.hit);
    EXPECT_EQ(table->Count(), c.countAfter);
  }
}

// Random remembering and lookups, through the crowded level and past both lifetimes, give what
// a walk of the whole table in record order gives: which records each call frees, which record
// a new file takes, and so every later answer.
TEST_F(HandledFileTableTest, IndexedTableAgreesWithAWalkOfTheWholeTable) {
  if (kThreadSanitizer) GTEST_SKIP();
  struct Reference {
    struct Record {
      bool inUse = false;
      std::u16string path;
      uint32_t size = 0, lastTick = 0;
      int32_t mode = 0;
    };
    std::vector<Record> records = std::vector<Record>(kHandledFileRecords);
    uint32_t count = 0;
    void Free(Record& r) {
      r = Record();
      if (count > 0) --count;
    }
    static bool Same(const Record& r, uint32_t size) {
      return r.mode != kHandledText || r.size == size;
    }
    bool Lookup(const std::u16string& path, uint32_t size, uint32_t now) {
      for (Record& r : records) {
        if (!r.inUse) continue;
        if (now - r.lastTick > kHandledLifetimeMs) {
          Free(r);
          continue;
        }
        if (r.path == path && Same(r, size)) {
          r.lastTick = now;
          return true;
        }
      }
      return false;
    }
    int Remember(const std::u16string& path, uint32_t size, int32_t mode, uint32_t now) {
      if (count >= kHandledFlushLevel) {
        for (Record& r : records) r = Record();
        count = 0;
      }
      Record* lowestFree = nullptr;
      for (Record& r : records) {
        if (r.inUse) {
          const uint32_t age = now - r.lastTick;
          const bool expired = (count > kHandledCrowdedCount && age > kShortHandledLifetimeMs) ||
                               age > kHandledLifetimeMs;
          const bool samePath = !expired && r.path == path;
          if (samePath && Same(r, size)) {
            r.lastTick = now;
            return 0;
          }
          if (expired || samePath) Free(r);
        }
        if (!r.inUse && lowestFree == nullptr) lowestFree = &r;
      }
      if (lowestFree == nullptr) return 0;
      *lowestFree = Record{true, path, size, now, mode};
      ++count;
      return 1;
    }
  } reference;

  // Fresh paths within the hour free nothing, so a walk would put each in the next record.
  for (size_t i = 0; i < kHandledCrowdedCount + 500; ++i) {
    if (i % 5000 == 0) clock.tick += 600000;
    ASSERT_EQ(table->RememberHandledFile(PathNumber(1000 + i), 1, kHandledText), 1);
    reference.records[i] = {true, PathNumber(1000 + i), 1, clock.tick, kHandledText};
    ++reference.count;
  }
  std::mt19937 random(11);
  // The first round stays within eight hours, so the crowded table's short lifetime decides.
  const uint32_t steps[] = {0, 0, 0, 60000, 3600000, kShortHandledLifetimeMs, kHandledLifetimeMs};
  size_t fresh = 100000;
  for (int round = 0; round < 4; ++round) {
    for (int i = 0; i < 600; ++i) {
      clock.tick += steps[random() % (std::size(steps) - (round == 0 ? 2 : 0))];
      const std::u16string path = PathNumber(random() % 60);
      const uint32_t size = random() % 3;
      if (random() % 2 == 0) {
        const int32_t mode = random() % 4 == 0 ? kHandledDatabase : kHandledText;
        ASSERT_EQ(table->RememberHandledFile(path, size, mode),
                  reference.Remember(path, size, mode, clock.tick))
            << "round " << round << " step " << i;
      } else {
        ASSERT_EQ(table->IsRecentlyHandled(path, size), reference.Lookup(path, size, clock.tick))
            << "round " << round << " step " << i;
      }
      ASSERT_EQ(table->Count(), reference.count) << "round " << round << " step " << i;
    }
    for (int i = 0; i < 1500; ++i, ++fresh) {
      if (i % 100 == 0) clock.tick += 1800000;
      ASSERT_EQ(table->RememberHandledFile(PathNumber(fresh), 1, kHandledText),
                reference.Remember(PathNumber(fresh), 1, kHandledText, clock.tick));
    }
    ASSERT_EQ(table->Count(), reference.count) << "round " << round;
  }
}

QOD_LABELS(ChangeTablesConcurrencyTest, "threads");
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
