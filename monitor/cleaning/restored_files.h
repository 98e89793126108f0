#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "monitor/services/monitor_services.h"
#include "platform/clock.h"
#include "platform/file_rewrite.h"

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
struct RestoredRecord {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t modifiedNs = 0;
  int64_t changedNs = 0;
  std::string path;  // GBK drive form without the long-path prefix, for a reader of the file
};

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

// The Monitor's view of the record file, read again only when the file changed. Used by the
// cleaning thread alone.
class RestoredFiles {
 public:
  explicit RestoredFiles(std::string_view executableDirectory);
  // True when a file of exactly this identity was put back by /Restore and not changed since.
  bool IsAsRestored(const plat::FileIdentity& identity);

  // For the files due together: the record file is looked at once, here, instead of once per
  // file, until Thaw. Sound because a file is due only after `chkfiletime` (3 seconds at least)
  // of quiet, and /Restore writes its record the moment after it put the file back: the record
  // of any file of the group is there before the group is taken.
  void FreezeForGroup();
  void Thaw() { frozen_ = false; }
  // While frozen, IsAsRestored only reads, so the files of the group may ask it side by side.
  bool frozen() const { return frozen_; }

 private:
  void Refresh();
  bool frozen_ = false;

  std::u16string path_;
  bool seen_ = false;
  plat::FileIdentity seenIdentity_;
  std::vector<RestoredRecord> records_;
};

// The console line of a file left alone because /Restore put it back and it is unchanged since.
void ReportRestoredFileLeftAlone(MonitorServices& services, const std::string& display);
