#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace plat {

// The system's error log. Strings are GBK; the backend converts them.
class SystemLog {
 public:
  virtual ~SystemLog() = default;
  // ReportEventA with EVENTLOG_ERROR_TYPE. Writes one error entry with the given id and
  // strings; failures are silent.
  virtual void ReportError(uint32_t eventId, const std::vector<std::string>& strings) = 0;
};

SystemLog& SystemLogSink();

}  // namespace plat
