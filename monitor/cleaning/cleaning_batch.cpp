#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <span>
#include <vector>

#include "monitor/cleaning/backup_copy.h"
#include "monitor/cleaning/file_scan.h"
#include "monitor/cleaning/pending_cleaning.h"
#include "monitor/cleaning/staging_pool.h"
#include "platform/write_group.h"

namespace {

// Cleaned content held at once: the memory of a burst of large files stays bounded.
constexpr uint64_t kGroupBytes = 64ull << 20;
// Files of a group are worked on side by side only from this many: for fewer, handing them out
// costs more than it saves.
constexpr size_t kSideBySideFrom = 4;

// Reads, cleans and stages one file; whatever goes wrong leaves it out of the group.
void Prepare(MonitorServices& services, CleaningContext& context, FileToClean& file,
             PendingCleaning& pending, plat::WriteGroup& group, bool* staged) {
  try {
    ReadAndClean(services, context, file, &pending);
  } catch (...) {
    // One file that cannot be cleaned must not stop the cleaning of the others.
    pending.examined = Examined::kLeft;
    return;
  }
  if (pending.examined != Examined::kToClean) return;
  try {
    StageCleaning(services, pending, group);
    *staged = true;
  } catch (...) {
    if (pending.rewriteStaged) group.Abandon(pending.rewriteId);
  }
}

// Whether a drive keeps backups is asked once for the group's files on it, not once for each.
void TellWhereBackupsAreWanted(std::span<const FileToClean> files,
                               std::vector<PendingCleaning>& pending) {
  std::map<std::u16string, bool, std::less<>> wanted;
  for (size_t i = 0; i < files.size(); ++i) {
    const std::u16string_view path = files[i].longPath;
    const size_t at = path.find(u":\\");
    if (at == std::u16string_view::npos) continue;
    const std::u16string_view drive = path.substr(0, at + 2);
    auto found = wanted.find(drive);
    if (found == wanted.end()) {
      found = wanted.emplace(std::u16string(drive), BackupWanted(path)).first;
    }
    pending[i].backupWanted = found->second;
    pending[i].backupWantedKnown = true;
  }
}

}  // namespace

void ScanAndCleanFiles(MonitorServices& services, CleaningContext& context,
                       std::span<FileToClean> files) {
  const size_t most = plat::WriteGroup::MaxFiles();
  for (size_t next = 0; next < files.size();) {
    // A group's files are taken until the group is full or holds enough cleaned content; with
    // the work done side by side the count is fixed first and the content checked after, so a
    // group of large files may run past the byte limit by the files staged together.
    const size_t first = next;
    const size_t count = std::min(most, files.size() - first);
    std::vector<PendingCleaning> pending(count);
    std::vector<char> staged(count, 0);
    plat::WriteGroup group;
    uint64_t bytes = 0;
    if (count >= kSideBySideFrom) {
      TellWhereBackupsAreWanted(files.subspan(first, count), pending);
      StagingPool::Shared().Run(count, [&](size_t i) {
        bool done = false;
        Prepare(services, context, files[first + i], pending[i], group, &done);
        staged[i] = done ? 1 : 0;
      });
      next = first + count;
    } else {
      size_t i = 0;
      for (; i < count && bytes < kGroupBytes; ++i) {
        bool done = false;
        Prepare(services, context, files[first + i], pending[i], group, &done);
        staged[i] = done ? 1 : 0;
        bytes += pending[i].newSize;
      }
      next = first + i;
      pending.resize(i);
    }
    // What each file found is said in the files' order, as if they had been read one by one.
    for (size_t i = 0; i < pending.size(); ++i) {
      try {
        ReportExamined(services, context, pending[i]);
      } catch (...) {
      }
    }
    group.MakeDurable();
    for (size_t i = 0; i < pending.size(); ++i) {
      if (!staged[i]) continue;
      try {
        FinishCleaning(services, context, pending[i], group);
      } catch (...) {
        if (pending[i].rewriteStaged) group.Abandon(pending[i].rewriteId);
      }
    }
  }
}
