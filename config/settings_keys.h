#pragma once
#include <cstdint>
#include <span>
#include <string_view>

// Every key of the settings file's section [qodFileRepHelper]. The programs' reads and writes,
// --help and the documents all take a key's name, default and accepted values from this table,
// so none of them can drift from the others.

// In table order, which is the order --help and the documents list them in.
enum class Setting {
  kChkFileAdd,
  kChkFileRemove,
  kChkFileModify,
  kChkFileRenameOld,
  kChkFileRenameNew,
  kMaxFileSize,
  kChkFileTime,
  kRepLineMinLen,
  kAutoDelFmLog,
  kRunning,
  kRepFileChkVal,
  kHomePage,
  kReportOnly,
  kBackupKeepDays,
  kOnCleanCommand,
  kMetricsFile,
};

enum class SettingKind {
  kSwitch,      // 0 or 1
  kRange,       // low to high
  kOffOrRange,  // 0 turns it off; otherwise low to high
  kText,
};

struct SettingKey {
  Setting id;
  std::string_view name;
  SettingKind kind;
  // Numbers: a value outside low..high gives the default, never the nearest bound. The default
  // need not be accepted itself (maxfilesize's is not).
  uint32_t defaultNumber;
  uint32_t low, high;
  // Texts: the default ("" for none) and what a value must be.
  std::string_view defaultText;
  std::string_view acceptedEnglish;
  std::string_view acceptedChinese;
  std::string_view meaningEnglish;  // ASCII: the documents are UTF-8, the literals GBK
  std::string_view meaningChinese;
};

std::span<const SettingKey> SettingKeys();
const SettingKey& SettingFor(Setting id);

// Whether a number, read as unsigned as the original profile reader's callers did (so -1 is
// very large), is one of the key's accepted values.
constexpr bool AcceptsNumber(const SettingKey& key, uint32_t value) {
  switch (key.kind) {
    case SettingKind::kSwitch:
      return value <= 1;
    case SettingKind::kRange:
      return value >= key.low && value <= key.high;
    case SettingKind::kOffOrRange:
      return value == 0 || (value >= key.low && value <= key.high);
    case SettingKind::kText:
      break;
  }
  return false;
}
