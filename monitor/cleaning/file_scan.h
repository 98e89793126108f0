#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "monitor/cleaning/cleaning_context.h"
#include "monitor/services/monitor_services.h"
#include "platform/file_rewrite.h"

inline constexpr uint32_t kDatabaseCheckSize = 81920;

// Reads one changed script file, removes every cleaning pattern, backs the untouched file up,
// rewrites it and logs it. 1 when the file was handled (scanned, cleaned or deliberately
// skipped), 0 when it was not examined; `outcome`, when given, says what became of it.
int ScanAndCleanFile(MonitorServices& services, CleaningContext& context,
                     std::u16string_view longPath, CleaningOutcome* outcome = nullptr);

// One file of ScanAndCleanFiles, with what ScanAndCleanFile would have said of it.
struct FileToClean {
  std::u16string longPath;
  int handled = 0;
  CleaningOutcome outcome;
};
// Cleans each file as ScanAndCleanFile does, with the same lines and records for each, but the
// backups and new contents of the files cleaned together reach the disk together: a group of
// flushes where one at a time would pay two or three for every file. No file is replaced before
// its backup is on disk.
void ScanAndCleanFiles(MonitorServices& services, CleaningContext& context,
                       std::span<FileToClean> files);
// 1 a file, 2 a directory, 0 otherwise (a link included), with the entry's size and, when
// asked, its whole identity.
int QueryFileEntry(std::u16string_view longPath, uint64_t* size,
                   plat::FileIdentity* identity = nullptr);
