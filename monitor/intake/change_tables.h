#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <unordered_set>
#include <string>
#include <string_view>

#include "monitor/intake/record_slots.h"
#include "platform/clock.h"
#include "platform/file_rewrite.h"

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
  // When every record is in use the path is held aside, once, and enters the table (starting its
  // quiet period) as soon as a record is taken: a site copied in whole must not lose a file.
  void QueueChangeEvent(std::u16string_view path);
  // The lowest-numbered record quiet for at least `quietMs`, taken out of the table. A record
  // never expires: a file queued behind a long burst is still cleaned, however late.
  bool TakeDueChangeEvent(uint32_t quietMs, std::u16string* path);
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

  plat::Clock& clock_;
  std::mutex lock_;
  RecordSlots<Record, kChangeEventRecords> records_;
  std::deque<std::u16string> overflow_;
  std::unordered_set<std::u16string> overflowPaths_;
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
  struct Record {
    int32_t inUse = 0;
    std::u16string path;
    uint32_t size = 0;
    uint32_t lastTick = 0;
    int32_t mode = 0;
    bool hasIdentity = false;  // remembered with the file's whole identity, not its size alone
    plat::FileIdentity identity;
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
  void FreeLocked(Record& record);

  plat::Clock& clock_;
  std::mutex lock_;
  RecordSlots<Record, kHandledFileRecords> records_;
  uint32_t count_ = 0;
};
