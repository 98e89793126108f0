#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

#include "monitor/intake/earliest_stamp_tree.h"
#include "monitor/intake/path_index.h"
#include "monitor/intake/record_slots.h"
#include "platform/clock.h"
#include "platform/file_rewrite.h"
#include "platform/wake_event.h"

inline constexpr size_t kChangeEventRecords = 9999;
inline constexpr size_t kHandledFileRecords = 50000;
// A queued file waiting longer than this is reported: the cleaning is falling behind.
inline constexpr uint32_t kLongWaitMs = 600000;
inline constexpr uint32_t kHandledLifetimeMs = 28800000;
inline constexpr uint32_t kShortHandledLifetimeMs = 7200000;
inline constexpr uint32_t kHandledFlushLevel = 49999;
inline constexpr uint32_t kHandledCrowdedCount = 25000;

// Handled-file modes.
inline constexpr int32_t kHandledText = 1;      // a hit needs an equal size
inline constexpr int32_t kHandledDatabase = 0;  // any size hits

// The Monitor's only queue: one record per changed file, stamped with the tick of its latest
// change, so a file is taken only once it has been quiet. Paths are compared exactly: on a file
// system that distinguishes case, A.php and a.php are two files.
class ChangeEventTable {
 public:
  explicit ChangeEventTable(plat::Clock& clock) : clock_(clock) {}
  ChangeEventTable(const ChangeEventTable&) = delete;
  ChangeEventTable& operator=(const ChangeEventTable&) = delete;

  // Merges the event into the pending one of the same path, or takes the lowest free record.
  // When every record is in use the path is held aside, once, and enters the table as soon as a
  // record is taken, with the tick of its latest change: a site copied in whole must not lose a
  // file, nor make the files it could not hold wait a second quiet period.
  void QueueChangeEvent(std::u16string_view path);
  // The lowest-numbered record quiet for at least `quietMs`, taken out of the table. A record
  // never expires: a file queued behind a long burst is still cleaned, however late.
  bool TakeDueChangeEvent(uint32_t quietMs, std::u16string* path);
  // How long until the earliest queued file has been quiet for `quietMs`: 0 when one is due,
  // UINT32_MAX when nothing is queued.
  uint32_t MsUntilDue(uint32_t quietMs);
  // `event` is set whenever a file enters the empty table, so a worker that waits for the queue
  // need not look at it while it is empty. Null: nobody is told.
  void WakeOnArrival(plat::WakeEvent* event) { arrival_.store(event, std::memory_order_release); }
  size_t PendingCount();
  // Files queued since their last change for longer than `ms`.
  size_t CountWaitingLongerThan(uint32_t ms);

 private:
  struct Record {
    int32_t inUse = 0;
    std::u16string path;
    uint32_t lastTick = 0;
    void Clear() {
      std::u16string().swap(path);  // a freed record keeps no text
      lastTick = 0;
    }
  };
  uint32_t NowLocked();

  plat::Clock& clock_;
  std::mutex lock_;
  RecordSlots<Record, kChangeEventRecords> records_;
  PathIndex byPath_;
  EarliestStampTree stamps_;
  uint32_t latestTick_ = 0;  // the latest tick read: every stamp is at or before it
  std::deque<std::u16string> overflow_;
  PathIndex heldTicks_;  // each path held aside, with the tick of its latest change
  std::atomic<plat::WakeEvent*> arrival_{nullptr};
};

// Files the cleaner has just handled, so the change its own rewrite causes is ignored and
// database files are left alone.
class HandledFileTable {
 public:
  explicit HandledFileTable(plat::Clock& clock) : clock_(clock) {}
  HandledFileTable(const HandledFileTable&) = delete;
  HandledFileTable& operator=(const HandledFileTable&) = delete;

  // A hit: a database record, or a text record of this size.
  bool IsRecentlyHandled(std::u16string_view path, uint32_t size);
  // A hit: a database record, or a text record of a file still exactly as the cleaner left it.
  // Any later write changes the status-change time even when it keeps the size, so only the
  // cleaner's own rewrite is skipped.
  bool IsRecentlyHandled(std::u16string_view path, const plat::FileIdentity& identity);
  // 1 = inserted, 0 = an existing record was refreshed or no record was free.
  int RememberHandledFile(std::u16string_view path, uint32_t size, int32_t mode);
  int RememberHandledFile(std::u16string_view path, const plat::FileIdentity& identity,
                          int32_t mode);
  uint32_t Count();

 private:
  static constexpr uint32_t kNoRecord = UINT32_MAX;
  struct Record {
    int32_t inUse = 0;
    std::u16string path;
    uint32_t size = 0;
    uint32_t lastTick = 0;
    int32_t mode = 0;
    bool hasIdentity = false;  // remembered with the file's whole identity, not its size alone
    plat::FileIdentity identity;
    // Neighbours in the order of the latest stamps, oldest first: the records to expire are
    // always at the old end.
    uint32_t older = kNoRecord;
    uint32_t newer = kNoRecord;
    void Clear() {
      std::u16string().swap(path);
      size = 0;
      hasIdentity = false;
      identity = plat::FileIdentity();
      lastTick = 0;
      mode = 0;
    }
  };
  // What a lookup compares beyond the path.
  struct Probe {
    uint32_t size;
    const plat::FileIdentity* identity;  // null: the size alone
  };
  static bool SameFile(const Record& record, const Probe& probe);
  bool Lookup(std::u16string_view path, const Probe& probe);
  int Remember(std::u16string_view path, const Probe& probe, int32_t mode);
  int RememberByScan(std::u16string_view path, const Probe& probe, int32_t mode, uint32_t now);
  int Insert(std::u16string_view path, const Probe& probe, int32_t mode, uint32_t now,
             size_t lowestFree);
  void FreeLocked(Record& record);
  void FreeExpiredBelow(uint32_t now, size_t index);
  void Stamp(Record& record, uint32_t now);  // a record in the order, made the newest
  void Append(Record& record);              // a record not in the order, made the newest
  void Unlink(Record& record);

  plat::Clock& clock_;
  std::mutex lock_;
  RecordSlots<Record, kHandledFileRecords> records_;
  PathIndex byPath_;
  uint32_t oldest_ = kNoRecord;
  uint32_t newest_ = kNoRecord;
  uint32_t count_ = 0;
};
