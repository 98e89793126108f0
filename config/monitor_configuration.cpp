#include "config/monitor_configuration.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/base64.h"
#include "common/gbk_text.h"
#include "common/integrity.h"
#include "config/list_files.h"
#include "config/list_set_files.h"
#include "config/setting_values.h"
#include "platform/code_page.h"

namespace {

std::string FilePath(std::string_view executableDirectory, std::string_view tail) {
  std::string path = std::string(executableDirectory) + std::string(tail);
  CollapseDoubledBackslashes(&path);
  return path;
}

int32_t ReadSwitch(Setting id, std::string_view settingsPath) {
  return static_cast<int32_t>(ReadNumberSetting(id, settingsPath));
}

void LowerWide(char16_t* text) {
  for (; *text; ++text) {
    if (*text >= u'A' && *text <= u'Z') *text = static_cast<char16_t>(*text - u'A' + u'a');
  }
}

// Fills a table from its first record with the list's entries that fit the record's room, in
// list order, until the table is full; `store` puts an entry's text into its record. Only the
// records of the old and the new list are cleared, and the one after the last ends the table:
// the exclusion table alone is 10 MB, nearly all of it never used.
template <typename Record, typename Store>
void FillTable(const std::vector<std::string>& list, Record* table, size_t records, size_t room,
               Store store) {
  for (size_t i = 0; i < records && table[i].inUse == 1; ++i) {
    std::memset(&table[i], 0, sizeof(Record));
  }
  size_t next = 0;
  for (const std::string& entry : list) {
    if (next == records) break;
    if (entry.empty() || entry.size() >= room) continue;
    std::u16string wide = plat::GbkToWide(entry);
    if (wide.empty() || wide.size() >= room) continue;
    std::memset(&table[next], 0, sizeof(Record));
    store(table[next], wide);
    table[next].inUse = 1;
    ++next;
  }
  if (next < records) table[next].inUse = 0;
}

void FillExtensionTable(const std::vector<std::string>& list, ExtensionRecord* table) {
  FillTable(list, table, kExtensionRecords, kExtensionRoom,
            [](ExtensionRecord& record, const std::u16string& wide) {
              std::copy(wide.begin(), wide.end(), record.extension);
            });
}

void FillDirectoryTable(const std::vector<std::string>& list, DirectoryRecord* table,
                        size_t records) {
  FillTable(list, table, records, kPathRoom, [](DirectoryRecord& record, const std::u16string& wide) {
    std::copy(wide.begin(), wide.end(), record.path);
    std::copy(wide.begin(), wide.end(), record.lowered);
    LowerWide(record.lowered);
  });
}

// The patterns of the content list, only when its integrity value matches the stored one. A
// content list may run to tens of megabytes: it is decoded as it is read, and its patterns are
// made in the buffer it was decoded into, so its bytes are held once at any time.
void LoadCleaningPatterns(plat::Clock& clock, std::string_view contentListPath,
                          std::string_view settingsPath, uint32_t minimumLength,
                          PatternList* patterns) {
  std::string stored;
  if (!ReadStoredIntegrityValue(settingsPath, &stored)) stored.clear();
  std::string decoded, computed;
  Base64Decoder decoder(&decoded);
  bool reserved = false;
  const auto decode = [&](std::string_view piece, uint64_t fileLength) {
    if (!reserved) decoder.Reserve(static_cast<size_t>(fileLength));
    reserved = true;
    decoder.Append(piece);
  };
  if (!ReadTextFileInPieces(clock, contentListPath, decode)) return;
  if (!decoder.Finish()) return;
  if (!ComputeIntegrityValue(decoded, kContentIntegrityName, &computed)) return;
  if (!IntegrityValuesMatch(stored, computed)) return;
  PatternList accepted;
  uint32_t count = 0;
  if (SplitCleaningPatterns(&decoded, minimumLength, kMaxPatternBytes, &accepted, &count) &&
      count >= 1) {
    *patterns = std::move(accepted);
  }
}

// A command line is handed to exec, which ends a name at a NUL ("mail\0x" runs mail); line
// breaks and escapes would garble the lines that show it. The first such byte, or npos.
size_t FirstControlByte(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return i;
  }
  return std::string_view::npos;
}

std::string RefusedCommandText(std::string_view command, size_t at) {
  char text[256];
  std::snprintf(text, sizeof text,
                "设置 OnCleanCommand 的第 %zu 个字节是控制字符 0x%02X，命令行中不能有控制字符"
                "（NUL、换行、制表符等），程序退出！",
                at + 1, static_cast<unsigned>(static_cast<unsigned char>(command[at])));
  return text;
}

// A staged list may be renamed into place between choosing and reading it: its bytes are then
// at the list's own name.
int ReadCurrentList(plat::Clock& clock, const std::string& current, const std::string& installed,
                    size_t minimum, size_t maximum, bool lower, std::vector<std::string>* entries) {
  return ReadListFile(clock, current, minimum, maximum, lower, entries) ||
         (current != installed && ReadListFile(clock, installed, minimum, maximum, lower, entries));
}

// `to`'s table becomes `from`'s: its records in use, then the one that ends it.
template <typename Record, size_t N>
void AdoptTable(Record (&to)[N], const Record (&from)[N]) {
  const size_t used = RecordsInUse(from);
  const size_t old = RecordsInUse(to);
  std::copy(from, from + used, to);
  if (used < old) std::memset(&to[used], 0, (old - used) * sizeof(Record));
  if (used < N) to[used].inUse = 0;
}

}  // namespace

int LoadMonitorConfiguration(plat::Clock& clock, std::string_view executableDirectory,
                             std::string_view settingsPath, MonitorConfiguration* config) {
  config->chkfileadd = ReadSwitch(Setting::kChkFileAdd, settingsPath);
  config->chkfileremove = ReadSwitch(Setting::kChkFileRemove, settingsPath);
  config->chkfilemodify = ReadSwitch(Setting::kChkFileModify, settingsPath);
  config->chkfilerennameold = ReadSwitch(Setting::kChkFileRenameOld, settingsPath);
  config->chkfilerennamenew = ReadSwitch(Setting::kChkFileRenameNew, settingsPath);

  const ListSetPaths installed = InstalledListPaths(executableDirectory);
  const ListSetPaths current = CurrentListPaths(clock, executableDirectory, settingsPath);
  // A list that cannot be read leaves what it is read into as it was: a configuration loaded
  // again must not keep the entries of the last load.
  config->scriptTypeList.clear();
  config->directoryList.clear();
  ReadCurrentList(clock, current.scriptTypes, installed.scriptTypes, 1, 32, true,
                  &config->scriptTypeList);
  FillExtensionTable(config->scriptTypeList, config->extensions);

  ReadCurrentList(clock, current.directories, installed.directories, 3, 260, false,
                  &config->directoryList);
  FillDirectoryTable(config->directoryList, config->watchedDirectories, kWatchedDirectoryRecords);

  std::vector<std::string> userExclusions;
  ReadListFile(clock, FilePath(executableDirectory, kUserExclusionListFile), 3, 260, true,
               &userExclusions);
  FillDirectoryTable(userExclusions, config->userExclusions, kUserExclusionRecords);

  std::vector<std::string> builtin;
  if (!executableDirectory.empty() && executableDirectory.back() == '\\') {
    std::string_view shortened = executableDirectory.substr(0, executableDirectory.size() - 1);
    if (shortened.size() >= 3 && shortened.size() <= 260) builtin.emplace_back(shortened);
  }
  builtin.insert(builtin.end(), {"C:\\qodStopKeyWord", "?:\\MavoFileMon\\*",
                                 "?:\\__repfile_backup\\*", "?:\\qodFileScan\\*"});
  FillDirectoryTable(builtin, config->builtinExclusions, kBuiltinExclusionRecords);

  config->maxFileSize = ReadNumberSetting(Setting::kMaxFileSize, settingsPath) * 1024u;
  config->quietSeconds = ReadNumberSetting(Setting::kChkFileTime, settingsPath);
  uint32_t minimumLength = ReadNumberSetting(Setting::kRepLineMinLen, settingsPath);

  config->reportOnly = ReadSwitch(Setting::kReportOnly, settingsPath);
  config->backupKeepDays = ReadNumberSetting(Setting::kBackupKeepDays, settingsPath);
  config->onCleanCommand =
      ReadTextSetting(Setting::kOnCleanCommand, settingsPath, /*keepQuotes=*/true);
  config->metricsFile = ReadTextSetting(Setting::kMetricsFile, settingsPath);
  config->refusedSetting.clear();
  if (const size_t at = FirstControlByte(config->onCleanCommand); at != std::string::npos) {
    config->refusedSetting = RefusedCommandText(config->onCleanCommand, at);
    config->onCleanCommand.clear();
  }

  config->cleaningPatterns.clear();
  LoadCleaningPatterns(clock, current.content, settingsPath, minimumLength,
                       &config->cleaningPatterns);
  if (config->cleaningPatterns.empty() && current.content != installed.content) {
    LoadCleaningPatterns(clock, installed.content, settingsPath, minimumLength,
                         &config->cleaningPatterns);
  }
  return 1;
}

void AdoptMonitorConfiguration(MonitorConfiguration* to, MonitorConfiguration* from) {
  to->chkfileadd = from->chkfileadd;
  to->chkfileremove = from->chkfileremove;
  to->chkfilemodify = from->chkfilemodify;
  to->chkfilerennameold = from->chkfilerennameold;
  to->chkfilerennamenew = from->chkfilerennamenew;
  to->directoryList = std::move(from->directoryList);
  to->scriptTypeList = std::move(from->scriptTypeList);
  AdoptTable(to->extensions, from->extensions);
  AdoptTable(to->watchedDirectories, from->watchedDirectories);
  AdoptTable(to->userExclusions, from->userExclusions);
  AdoptTable(to->builtinExclusions, from->builtinExclusions);
  to->maxFileSize = from->maxFileSize;
  to->quietSeconds = from->quietSeconds;
  to->cleaningPatterns = std::move(from->cleaningPatterns);
  from->cleaningPatterns.clear();
  to->reportOnly = from->reportOnly;
  to->backupKeepDays = from->backupKeepDays;
  to->onCleanCommand = std::move(from->onCleanCommand);
  to->refusedSetting = std::move(from->refusedSetting);
  from->directoryList.clear();
  from->scriptTypeList.clear();
  from->onCleanCommand.clear();
  from->refusedSetting.clear();
}
