#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "monitor/services/monitor_services.h"
#include "platform/system_log.h"

// Structured records of what the Monitor did, for a log pipeline to read (the journal on
// Linux); the console and the logs keep their own lines.
namespace journal {

// cleaned, started, stopped
inline constexpr plat::JournalPriority kNotice = plat::JournalPriority::kNotice;
// overflow, found, reinfected
inline constexpr plat::JournalPriority kWarning = plat::JournalPriority::kWarning;
// failed, a directory refused
inline constexpr plat::JournalPriority kError = plat::JournalPriority::kError;

struct FileFacts {
  std::u16string_view file;    // drive form, long or short
  std::u16string_view backup;  // its backup copy; empty when none was made
  int64_t count = -1;          // pieces removed; -1 when not known
  int64_t sizeBefore = -1;
  int64_t sizeAfter = -1;
  uint32_t eventId = 0;        // when the record is also an event-log report
};

// `gbkMessage` is one sentence for a reader of the journal.
void RecordFileEvent(MonitorServices& services, std::string_view executableDirectory,
                     std::string_view event, plat::JournalPriority priority,
                     const std::string& gbkMessage, const FileFacts& facts);
// A record of the watching as a whole; `eventId` when it is also an event-log report.
void RecordRunEvent(MonitorServices& services, std::string_view executableDirectory,
                    std::string_view event, plat::JournalPriority priority,
                    const std::string& gbkMessage, uint32_t eventId = 0);

}  // namespace journal
