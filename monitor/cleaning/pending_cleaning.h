#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "monitor/cleaning/cleaning_context.h"
#include "monitor/cleaning/file_scan.h"
#include "monitor/services/monitor_services.h"
#include "platform/write_group.h"

// The steps of one file's cleaning, which ScanAndCleanFiles runs for many files side by side.

// What reading a file found; all but kToClean are finished with once reported.
enum class Examined {
  kLeft,      // not read, unreadable, not text, or handled just now: nothing to say
  kRestored,  // as /Restore left it
  kDatabase,
  kClean,
  kReported,  // found, in report-only mode
  kToClean,
};

// A file read and cleaned, whose backup and rewrite are still to be made.
struct PendingCleaning {
  FileToClean* file = nullptr;
  Examined examined = Examined::kLeft;
  std::string display;
  std::optional<int> earlierFailure;
  plat::FileIdentity identity;
  std::string content;  // the cleaned content, until it is staged
  size_t newSize = 0;
  int32_t total = 0;
  uint32_t scanMs = 0;
  std::u16string target;  // where its backup goes
  bool backupWanted = true;
  bool backupWantedKnown = false;  // told by the group, asked once for all its files of a drive
  plat::BackupError backup = plat::BackupError::kNone;
  bool copyStaged = false;
  size_t copyId = 0;
  plat::RewriteResult rewrite = plat::RewriteResult::kFailed;
  bool rewriteStaged = false;
  size_t rewriteId = 0;
};

// Everything before the backup that prints nothing: the file read, checked and cleaned. Files
// may go through it side by side.
void ReadAndClean(MonitorServices& services, CleaningContext& context, FileToClean& file,
                  PendingCleaning* pending);
// Then, one file after another in their order, what is printed and remembered of it. True when
// `pending` goes on to its backup and rewrite.
bool ReportExamined(MonitorServices& services, CleaningContext& context, PendingCleaning& pending);
// Its backup directories, and its backup copy and new content, under no name, in `group`.
// Files may be staged side by side.
void StageCleaning(MonitorServices& services, PendingCleaning& pending, plat::WriteGroup& group);
// Once `group` is on disk: the file replaced (or left, and why), reported and remembered.
void FinishCleaning(MonitorServices& services, CleaningContext& context, PendingCleaning& pending,
                    plat::WriteGroup& group);
