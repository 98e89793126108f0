/*
 * Fills journal records from the caller's facts and passes them to the system log. File events and
 * run events differ in that only the former carry paths, count and sizes; both name the
 * installation by its directory.
 */
#include "monitor/services/journal_records.h"

namespace journal {
namespace {

// The journal wants the plain drive form an administrator types, not the long-path prefix.
std::u16string WithoutLongPrefix(std::u16string_view path) {
  // "\\?\C:\web\a.php" becomes "C:\web\a.php". A path without the prefix, or an empty backup path,
  // passes unchanged.
  if (path.starts_with(u"\\\\?\\")) path.remove_prefix(4);
  return std::u16string(path);
}

}  // namespace

void RecordFileEvent(MonitorServices& services, std::string_view executableDirectory,
                     std::string_view event, plat::JournalPriority priority,
                     const std::string& gbkMessage, const FileFacts& facts) {
  plat::JournalRecord record;
  record.event = event;
  record.priority = priority;
  record.message = gbkMessage;
  record.file = WithoutLongPrefix(facts.file);
  record.backup = WithoutLongPrefix(facts.backup);
  record.count = facts.count;
  record.sizeBefore = facts.sizeBefore;
  record.sizeAfter = facts.sizeAfter;
  record.install = std::string(executableDirectory);
  record.eventId = facts.eventId;
  services.systemLog.Record(record);
}

void RecordRunEvent(MonitorServices& services, std::string_view executableDirectory,
                    std::string_view event, plat::JournalPriority priority,
                    const std::string& gbkMessage, uint32_t eventId) {
  // The file, backup, count and size fields are not set here and keep the defaults of
  // JournalRecord.
  plat::JournalRecord record;
  record.event = event;
  record.priority = priority;
  record.message = gbkMessage;
  record.install = std::string(executableDirectory);
  record.eventId = eventId;
  services.systemLog.Record(record);
}

}  // namespace journal
