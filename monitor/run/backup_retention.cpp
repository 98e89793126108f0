/*
 * Prunes dated backup folders by age. The thread loop calls the daily check, which turns the
 * watched directories into a set of drives and hands each drive's backup tree to the deleting
 * function. The day last pruned is kept in the program state, so later looks on the same day
 * return early. The stop flag is passed down to the tree removal itself.
 */
#include "monitor/run/backup_retention.h"

#include <string>
#include <vector>

#include "common/gbk_text.h"
#include "common/log_text.h"
#include "common/long_path.h"
#include "monitor/cleaning/backup_copy.h"
#include "monitor/cleaning/backup_dates.h"
#include "monitor/services/console_print.h"
#include "monitor/services/run_log.h"
#include "platform/backup_tree.h"
#include "platform/code_page.h"

namespace {

// How often the thread looks for a new day, in steps short enough to meet a stop at once.
constexpr uint32_t kDayLookMs = 6000;
constexpr uint32_t kStopLookMs = 100;

}  // namespace

size_t RemoveExpiredBackupFolders(MonitorServices& services, std::string_view executableDirectory,
                                  std::u16string_view backupTree, uint32_t keepDays,
                                  const std::atomic<bool>* stop) {
  std::string todayText;
  int64_t today = 0;
  // Zero must leave here: the age test below would otherwise keep only today's folder and later
  // ones.
  if (keepDays == 0 || !BackupToday(services.clock, &todayText, &today)) return 0;
  std::vector<std::u16string> folders;
  if (!plat::ListRealDirectories(backupTree, &folders)) return 0;
  size_t removed = 0;
  for (const std::u16string& folder : folders) {
    if (stop != nullptr && *stop) break;
    int64_t day = 0;
    // With `keepDays` 1 and today as day 100, day 99 gives 1 and stays, day 98 gives 2 and goes. A
    // future date gives a negative age and stays.
    if (!ParseBackupDate(plat::WideToGbk(folder), &day) || today - day <= static_cast<int64_t>(keepDays)) {
      continue;
    }
    const std::u16string path = std::u16string(backupTree) + u"\\" + folder;
    std::string display = plat::WideToGbk(path);
    RemoveAll(&display, "\\\\?\\");
    display = EscapeControls(display);
    const bool gone = plat::RemoveTreeWithoutLinks(path, stop);
    // A removal cut short by the stop is no failure, so it is not reported as one.
    if (!gone && stop != nullptr && *stop) break;
    const std::string text = gone ? "已删除超过 " + std::to_string(keepDays) + " 天的备份目录 " + display
                                  : "删除超过 " + std::to_string(keepDays) + " 天的备份目录 " + display +
                                        " 失败，其中仍有未能删除的内容！";
    ConsolePrint(services.console, "\r\n%s", text.c_str());
    WriteRunLogLine(services.clock, executableDirectory, text);
    if (gone) ++removed;
  }
  return removed;
}

void RemoveExpiredBackupsIfDue(MonitorServices& services, MonitorProgram& program,
                               const std::atomic<bool>* stop) {
  const uint32_t keepDays = program.config.backupKeepDays;
  std::string todayText;
  int64_t today = 0;
  // An unreadable clock leaves the day unmarked, so the next look tries again.
  if (keepDays == 0 || !BackupToday(services.clock, &todayText, &today) ||
      today == program.backupsPrunedDay) {
    return;
  }
  // Marked before the deletions: a folder that fails is tried again on another day, not at every
  // look.
  program.backupsPrunedDay = today;
  bool drives[26] = {};
  for (size_t i = 0; i < kWatchedDirectoryRecords && program.config.watchedDirectories[i].inUse == 1; ++i) {
    // Clearing bit 0x20 folds case: 'd' (0x64) becomes 'D' (0x44). Several directories on one
    // drive thus share one flag, and its tree is pruned once.
    const auto letter = static_cast<char16_t>(program.config.watchedDirectories[i].path[0] & ~0x20);
    if (letter >= u'A' && letter <= u'Z') drives[letter - u'A'] = true;
  }
  for (int i = 0; i < 26; ++i) {
    if (!drives[i] || (stop != nullptr && *stop)) continue;
    const std::u16string root = std::u16string(kLongPathPrefix) + static_cast<char16_t>(u'A' + i) + u":\\x";
    RemoveExpiredBackupFolders(services, program.executableDirectory, BackupTreePath(root), keepDays,
                               stop);
  }
}

void BackupRetentionThread(MonitorServices& services, MonitorProgram& program,
                           const std::atomic<bool>& stop) {
  while (!stop) {
    RemoveExpiredBackupsIfDue(services, program, &stop);
    for (uint32_t ms = 0; ms < kDayLookMs && !stop; ms += kStopLookMs) {
      services.clock.SleepMs(kStopLookMs);
    }
  }
}
