/*
 * Prunes replacement logs by age: it first lists the files matching the name pattern and deletes
 * afterwards, so the directory does not change while it is being listed.
 */
#include "monitor/run/old_replacement_logs.h"

#include <string>
#include <vector>

#include "common/gbk_text.h"
#include "platform/code_page.h"
#include "platform/file_system.h"

int DeleteOldReplacementLogs(plat::Clock& clock, uint32_t days,
                             std::string_view executableDirectory) {
  try {
    std::u16string widePattern =
        plat::GbkToWide(CollapsedPath(std::string(executableDirectory) + "\\Log\\RepLog_20*.txt"));
    std::u16string directory = widePattern.substr(0, widePattern.find_last_of(u'\\') + 1);

    std::vector<std::u16string> candidates;
    plat::FindEntries(widePattern, [&](const plat::DirectoryEntry& entry) {
      if (!entry.isDirectory && entry.name != u"." && entry.name != u"..") {
        candidates.push_back(directory + entry.name);
      }
      return true;
    });
    const int64_t now = clock.Now();
    for (const std::u16string& path : candidates) {
      int64_t created = 0;
      // A file whose creation time cannot be read is kept.
      if (!plat::FileCreationTime(path, &created)) continue;
      // Signed, so a creation time in the future never deletes.
      int64_t age = (now - created) / 86400;
      // At a limit of 30 days, 2,592,000 seconds give 30 and the file goes; one second less
      // divides to 29 and it stays.
      if (age >= static_cast<int64_t>(days)) plat::RemoveFile(path);
    }
    return 1;
  } catch (...) {
    return 0;
  }
}
