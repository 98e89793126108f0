#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "monitor/services/monitor_services.h"
#include "platform/clock.h"
#include "platform/file_rewrite.h"
#include "platform/held_file.h"

// Files that /Restore put back. A watching Monitor must not clean such a file straight away
// again: while it is exactly as /Restore left it, it is left alone; its next real change is
// cleaned as any other.

// Below the executable directory: one record a line, GBK, CR LF.
inline constexpr std::string_view kRestoredListFile = "\\Config\\Restored.txt";
// The newest records are kept; a file restored this long ago is usually changed long since.
inline constexpr size_t kMaxRestoredRecords = 200;

// The record file's bound, for /Restore and the Monitor alike: far more than
// kMaxRestoredRecords lines of the longest path.
inline constexpr uint64_t kMaxRestoredListBytes = 4 * 1024 * 1024;

// A file as /Restore left it:
// "<device> <inode> <size> <mtime in ns> <status-change time in ns> <drive-form path>".
// The status-change time is what the site's user cannot set back after writing the file again.
// A line without it (written by an earlier version) is no record: its file is examined as any.
// A file about to be restored is recorded before it is, since a watching Monitor may look at it
// the moment it is back, when neither of its times is known yet: such a record,
// "<device> <inode> <size> <from ns>..<until ns> <drive-form path>", takes both times within
// the span. /Restore replaces it with the exact record the moment after.
struct RestoredRecord {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t modifiedNs = 0;  // the span's start in a record of a coming file
  int64_t changedNs = 0;   // the span's end in a record of a coming file
  bool coming = false;
  std::string path;  // GBK drive form without the long-path prefix, for a reader of the file
};

// How long after its start the span of a coming file's record lasts: far longer than /Restore
// takes from that record to the exact one, and short, since a record /Restore did not live to
// replace would otherwise leave alone a same-sized rewrite whose modification time was set
// into the span.
inline constexpr int64_t kComingSpanNs = 60ll * 1000000000;

// The well-formed lines of the record file; others are skipped.
std::vector<RestoredRecord> ParseRestoredRecords(std::string_view text);
std::string FormatRestoredRecords(const std::vector<RestoredRecord>& records);

// Adds the record of a file just restored (`identity` is what the file is now), atomically and
// under the lock the list files are written under. Records of files that changed since, or of
// the same path, go, and the oldest beyond kMaxRestoredRecords. A record file beyond
// kMaxRestoredListBytes keeps only records of its last kMaxRestoredListBytes (`*trimmed` set).
// False when it could not be written.
bool RememberRestoredFile(std::string_view executableDirectory,
                          std::u16string_view longPath, const plat::FileIdentity& identity,
                          bool* trimmed = nullptr);
// The same for a file about to be restored, before its new content takes its name.
bool RememberComingRestoredFile(std::string_view executableDirectory,
                                std::u16string_view longPath, const plat::ComingIdentity& coming,
                                bool* trimmed = nullptr);
// Drops the record of the path: a restore that was not done after all.
void ForgetRestoredFile(std::string_view executableDirectory, std::u16string_view longPath);

// The Monitor's view of the record file, read again only when the file changed. The files
// cleaned side by side may ask it at once.
class RestoredFiles {
 public:
  explicit RestoredFiles(std::string_view executableDirectory);
  // True when a file of exactly this identity was put back by /Restore and not changed since.
  // The record file is looked at after the file was: /Restore records a file before the file
  // is back, so a file seen back is seen with its record.
  bool IsAsRestored(const plat::FileIdentity& identity);

 private:
  void Refresh();

  std::mutex lock_;
  std::u16string path_;
  bool seen_ = false;
  plat::FileIdentity seenIdentity_;
  std::vector<RestoredRecord> records_;
};

// The console line of a file left alone because /Restore put it back and it is unchanged since.
void ReportRestoredFileLeftAlone(MonitorServices& services, const std::string& display);
