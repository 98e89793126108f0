#include "platform/system_log.h"

#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/code_page.h"

namespace plat {
namespace {

// The Application log's source; a report goes to that log whether or not a message file is
// registered for it (the viewer then shows the strings as they are).
constexpr wchar_t kSource[] = L"qodFileRepHelper";
constexpr char kIdentity[] = "qodFileRepHelper";

WORD TypeOfPriority(JournalPriority priority) {
  switch (priority) {
    case JournalPriority::kError:
      return EVENTLOG_ERROR_TYPE;
    case JournalPriority::kWarning:
      return EVENTLOG_WARNING_TYPE;
    case JournalPriority::kNotice:
      break;
  }
  return EVENTLOG_INFORMATION_TYPE;
}

class EventLog final : public SystemLog {
 public:
  void ReportError(uint32_t eventId, const std::vector<std::string>& strings) override {
    Report(EVENTLOG_ERROR_TYPE, eventId, strings);
  }

  // A record that is also an event-log report reads as such reports always have: the program's
  // name first, then its sentence.
  void Record(const JournalRecord& record) override {
    if (record.eventId != 0) {
      Report(TypeOfPriority(record.priority), record.eventId, {kIdentity, record.message, ""});
    } else {
      Report(TypeOfPriority(record.priority), 0, {record.message});
    }
  }

 private:
  void Report(WORD type, uint32_t eventId, const std::vector<std::string>& strings) {
    std::vector<std::u16string> wide;
    wide.reserve(strings.size());
    for (const std::string& text : strings) wide.push_back(GbkToWide(text));
    std::vector<LPCWSTR> pointers;
    for (const std::u16string& text : wide) pointers.push_back(reinterpret_cast<LPCWSTR>(text.c_str()));
    const HANDLE source = Source();
    if (source == nullptr) return;
    ReportEventW(source, type, 0, eventId, nullptr, static_cast<WORD>(pointers.size()), 0,
                 pointers.data(), nullptr);
  }

  // Registered once and kept: the handle serves every thread.
  HANDLE Source() {
    std::call_once(registered_, [this] { source_ = RegisterEventSourceW(nullptr, kSource); });
    return source_;
  }

  std::once_flag registered_;
  HANDLE source_ = nullptr;
};

}  // namespace

SystemLog& SystemLogSink() {
  // Never destroyed: a thread may report while the program ends.
  static EventLog& sink = *new EventLog;
  return sink;
}

}  // namespace plat
