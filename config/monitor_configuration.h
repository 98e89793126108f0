#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/pattern_list.h"
#include "platform/clock.h"

inline constexpr size_t kExtensionRecords = 100;
inline constexpr size_t kWatchedDirectoryRecords = 999;
inline constexpr size_t kUserExclusionRecords = 9999;
inline constexpr size_t kBuiltinExclusionRecords = 100;
inline constexpr size_t kExtensionRoom = 32;
inline constexpr size_t kPathRoom = 260;

// Tables are filled from their first record without gaps; the first record whose in-use flag
// is not 1 ends a table.
struct ExtensionRecord {
  int32_t inUse;
  char16_t extension[kExtensionRoom];
};

struct DirectoryRecord {
  int32_t inUse;
  char16_t path[kPathRoom];
  char16_t lowered[kPathRoom];  // ASCII capitals lowered, for case-blind matching
};

// Everything the Monitor works from during a run; filled once before its threads start and
// only read afterwards. About 11 MB, of which a load touches only the records it uses: it
// belongs in static storage (or zeroed memory), never value-initialised by a constructor.
struct MonitorConfiguration {
  int32_t chkfileadd;
  int32_t chkfileremove;
  int32_t chkfilemodify;
  int32_t chkfilerennameold;
  int32_t chkfilerennamenew;
  std::vector<std::string> directoryList;
  std::vector<std::string> scriptTypeList;
  ExtensionRecord extensions[kExtensionRecords];
  DirectoryRecord watchedDirectories[kWatchedDirectoryRecords];
  DirectoryRecord userExclusions[kUserExclusionRecords];
  DirectoryRecord builtinExclusions[kBuiltinExclusionRecords];
  uint32_t maxFileSize;     // bytes; files this large or larger are not cleaned
  uint32_t quietSeconds;    // chkfiletime
  PatternList cleaningPatterns;  // the content list's, end to end in one buffer
  int32_t reportOnly;          // 1: find and report, never back up or rewrite
  uint32_t backupKeepDays;     // 0 keeps backups forever
  std::string onCleanCommand;  // GBK command line started after each cleaning; empty for none
  std::string metricsFile;     // GBK path of the metrics file; empty for none
  // Why a setting the Monitor must not run with was refused (GBK, for the console and the run
  // log); empty when every setting can be used.
  std::string refusedSetting;
};

// Fills the configuration from the settings file and the list files of the executable
// directory. Each missing or unusable part stays empty; a setting the Monitor must not run with
// is left empty and named in `refusedSetting`. Always 1.
int LoadMonitorConfiguration(plat::Clock& clock, std::string_view executableDirectory,
                             std::string_view settingsPath, MonitorConfiguration* config);

// Puts `from` in the place of `to`, leaving `from` to be loaded again: its lists and texts are
// moved, and of each table only the records either of them uses are copied or cleared, so
// putting a reloaded configuration in force never touches the megabytes no list fills.
void AdoptMonitorConfiguration(MonitorConfiguration* to, MonitorConfiguration* from);

// Number of records in use at the start of a table.
template <typename Record, size_t N>
size_t RecordsInUse(const Record (&table)[N]) {
  size_t n = 0;
  while (n < N && table[n].inUse == 1) ++n;
  return n;
}
