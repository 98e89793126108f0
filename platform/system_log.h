#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// How much a record matters; the values are syslog's levels, which the journal stores as they are.
enum class JournalPriority { kError = 3, kWarning = 4, kNotice = 5 };

// One structured record of what the Monitor did to a file or how its watching went. Texts are
// GBK, paths drive form; the backend turns them into its own form (on Linux: journal fields,
// with the host paths beside the drive-form ones).
struct JournalRecord {
  std::string_view event;   // "cleaned", "failed", "busy", "overflow", "started", ...
  JournalPriority priority = JournalPriority::kNotice;
  std::string message;      // one sentence
  std::u16string file;      // the file concerned; empty when none
  std::u16string backup;    // its backup copy; empty when none
  int64_t count = -1;       // pieces removed or found; -1 when not given
  int64_t sizeBefore = -1;  // bytes; -1 when not given
  int64_t sizeAfter = -1;
  std::string install;      // the install directory
  uint32_t eventId = 0;     // the event-log id when the record is also such a report, else 0
};

// The system's error log. Strings are GBK; the backend converts them.
class SystemLog {
 public:
  virtual ~SystemLog() = default;
  // ReportEventA with EVENTLOG_ERROR_TYPE. Writes one error entry with the given id and
  // strings; failures are silent.
  virtual void ReportError(uint32_t eventId, const std::vector<std::string>& strings) = 0;
  // ReportEventW with the record's text. Writes one record; failures are silent.
  virtual void Record(const JournalRecord& record) = 0;
};

SystemLog& SystemLogSink();

}  // namespace plat
