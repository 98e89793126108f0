/*
 * Holds the one table of settings and hands out its rows, as a whole or by enum value. A row is
 * found by using the enum value as an index, so the order of the rows is part of the contract.
 * Checks run by the compiler keep that order, the ASCII English texts and the name shared with the
 * integrity code, so a bad edit stops the build instead of giving a wrong setting at run time. The
 * table is constant and needs no set-up before use.
 */
#include "config/settings_keys.h"

#include <cstddef>

#include "common/integrity.h"

namespace {

using enum Setting;
using enum SettingKind;

// name, kind, default, low, high, default text, accepted (English, Chinese), meaning (English,
// Chinese). A number's accepted text is made from its kind and bounds.
constexpr SettingKey kSettingKeys[] = {
    {kChkFileAdd, "chkfileadd", kSwitch, 1, 0, 1, "", "", "",
     "1: clean files that are created", "清除新建的文件"},
    {kChkFileRemove, "chkfileremove", kSwitch, 0, 0, 1, "", "", "",
     "1: handle deleted files", "处理被删除的文件"},
    {kChkFileModify, "chkfilemodify", kSwitch, 1, 0, 1, "", "", "",
     "1: clean files that are written", "清除被改写的文件"},
    {kChkFileRenameOld, "chkfilerennameold", kSwitch, 0, 0, 1, "", "", "",
     "1: handle the old name of a renamed file", "处理改名文件的旧文件名"},
    {kChkFileRenameNew, "chkfilerennamenew", kSwitch, 1, 0, 1, "", "", "",
     "1: clean the new name of a renamed file", "清除改名文件的新文件名"},
    // Open at both ends, as the original had it: 260 and 5120 themselves give the default.
    {kMaxFileSize, "maxfilesize", kRange, 5120, 261, 5119, "", "", "",
     "kilobytes; files this large or larger are not cleaned", "KB；不小于此大小的文件不清除"},
    {kChkFileTime, "chkfiletime", kRange, 3, 3, 30, "", "", "",
     "seconds a changed file must stay quiet before it is cleaned",
     "秒；文件改动后须静止这么久才清除"},
    {kRepLineMinLen, "RepLineMinLen", kRange, 20, 5, 8192, "", "", "",
     "bytes; shortest line of the content list that is used, shorter ones are left out",
     "清除内容列表中一行的最短字节数"},
    {kAutoDelFmLog, "autodelfmlog", kRange, 30, 1, 59, "", "", "",
     "days; replacement logs this many days old are deleted at start-up",
     "天；启动时删除这么多天以前的替换日志"},
    {kRunning, "Running", kSwitch, 0, 0, 1, "", "", "",
     "run flag: the Monitor writes 1 when it starts watching and 0 when it ends; write 0 to make "
     "a watching Monitor end in order",
     "1 = 正在监控；写入 0 使监控有序结束"},
    {kRepFileChkVal, "RepFileChkVal", kText, 0, 0, 0, "", "32 hexadecimal digits", "32 位十六进制",
     "integrity value of the content list, written by the Control panel and /SetLists; a content "
     "list without its matching value gives no pattern",
     "清除内容列表的校验值（控制面板或 /SetLists 写入）"},
    {kHomePage, "HomePage", kText, 0, 0, 0, "https://www.example.com",
     "an http:// or https:// address", "http(s):// 网址",
     "site root that the Control panel's home-page button opens; the Monitor does not read it",
     "控制面板“官方网站”按钮打开的网址"},
    {kReportOnly, "ReportOnly", kSwitch, 0, 0, 1, "", "", "",
     "1: find and report what a cleaning would remove, but never back up or rewrite a file",
     "1 = 只发现并报告，从不备份或改写"},
    {kBackupKeepDays, "BackupKeepDays", kOffOrRange, 0, 1, 3650, "", "", "",
     "days; 0 keeps backups for ever, N deletes the dated backup folders more than N days old at "
     "start-up and once a day",
     "天；0 = 备份永久保留，否则启动时和每天删除更早的日期目录"},
    {kOnCleanCommand, "OnCleanCommand", kText, 0, 0, 0, "", "a command line", "命令行",
     "program started after each cleaning or finding, with the event, the count and the file's "
     "path (on Linux its Linux path) as three more arguments; the value's quotes are kept",
     "每次清除或发现后启动，参数为 <事件> <处数> <Linux 路径>"},
    {kMetricsFile, "MetricsFile", kText, 0, 0, 0, "", "an absolute path", "绝对路径",
     "file rewritten at every 6-second pass with the Monitor's counters in Prometheus's text "
     "format (for node_exporter's textfile collector), readable by all; on Linux a Linux path "
     "or a drive-form one; empty for none",
     "每 6 秒写入监控指标（Prometheus 文本格式）的文件；空 = 不写"},
};

// Compares each row's id with its position. Two rows swapped, one left out in the middle or one
// entered twice puts some id at the wrong index, and SettingFor would then return another key's
// name and bounds.
constexpr bool InTableOrder() {
  for (size_t i = 0; i < std::size(kSettingKeys); ++i) {
    if (static_cast<size_t>(kSettingKeys[i].id) != i) return false;
  }
  // The loop alone would accept a table that lacks its last rows. kMetricsFile is the last
  // enumerator, with value 15, so 16 rows are required; a Setting added after it must take its
  // place here.
  return std::size(kSettingKeys) == static_cast<size_t>(kMetricsFile) + 1;
}
static_assert(InTableOrder(), "the table holds every Setting once, in enum order");

constexpr bool IsAscii(std::string_view text) {
  for (char c : text) {
    // Where char is signed, a GBK byte such as 0xB0 is negative and would pass as less than 0x80;
    // the cast makes it 176, which is refused.
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

constexpr bool EnglishTextsAreAscii() {
  for (const SettingKey& key : kSettingKeys) {
    // The two Chinese texts are left out because they hold GBK bytes by design. The name and the
    // default text are checked because both languages share them.
    if (!IsAscii(key.name) || !IsAscii(key.defaultText) || !IsAscii(key.acceptedEnglish) ||
        !IsAscii(key.meaningEnglish)) {
      return false;
    }
  }
  return true;
}
static_assert(EnglishTextsAreAscii(), "English texts are compiled to GBK: keep them ASCII");

// The integrity value is read by common/, which cannot see this table.
static_assert(kSettingKeys[static_cast<size_t>(kRepFileChkVal)].name == kIntegrityValueKey);

}  // namespace

// The span refers to the table itself, so it stays valid for the whole run and lists rows in enum
// order.
std::span<const SettingKey> SettingKeys() { return kSettingKeys; }

// The index is not checked: `id` must be one of the declared enumerators. The reference is to the
// static row and may be kept.
const SettingKey& SettingFor(Setting id) { return kSettingKeys[static_cast<size_t>(id)]; }
