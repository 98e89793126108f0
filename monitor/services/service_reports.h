#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "monitor/services/monitor_services.h"

// What the Monitor tells a service manager (systemd) that runs it, and what it says there in
// place of what a console shows.
namespace service {

// `assignments` ("READY=1", "STOPPING=1", "RELOADING=1", several joined by LF; may be empty),
// then STATUS= with `gbkStatus` unless that is empty, for a manager that listens. The status
// stays one line: a CR or LF in it (from a path) would start an assignment of its own.
void Notify(MonitorServices& services, std::string_view assignments,
            std::string_view gbkStatus = {});

// An early stop's reason under a service manager: on standard error as well (cron, a transient
// unit and deployment tools collect it there), and as the service's status, so that
// `systemctl status` shows why it ended. Nothing elsewhere: the console has it already.
void ReportEarlyStop(MonitorServices& services, std::string_view gbkMessage);

struct PassStatistics {
  uint32_t directories = 0;
  uint32_t seconds = 0;  // since the start of the watching
  uint64_t scanned = 0;
  uint64_t searched = 0;
  uint64_t replaced = 0;
};

// The status of a watching service: "监控 N 个目录，已运行 S 秒，共计扫描 X 个文件，查找 Y 个，
// 替换处理 Z 个".
std::string StatusText(const PassStatistics& statistics);

inline constexpr uint32_t kStatisticsLineSeconds = 3600;

// A supervision pass's statistics. On a console, the statistics line of every pass. Under a
// service manager the same line once an hour (`*lineHour`: the hour of the watching it was last
// shown for, 0 at the start), since its log keeps every line; and for a manager that listens,
// the counts as the status and the watchdog's ping, every pass.
void ReportPassStatistics(MonitorServices& services, uint32_t* lineHour,
                          const PassStatistics& statistics);

}  // namespace service
