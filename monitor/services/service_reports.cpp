/*
 * Turns the Monitor's state into what a service manager hears: assignments through the `notify`
 * callback and lines on the console. The early stop and the pass statistics both end in Notify,
 * which returns at once when no callback is set, so callers need not test for a listener. The hour
 * counter that spaces out the statistics line belongs to the caller.
 */
#include "monitor/services/service_reports.h"

#include <cstdio>

#include "monitor/services/console_print.h"

namespace service {

void Notify(MonitorServices& services, std::string_view assignments, std::string_view gbkStatus) {
  if (!services.notify) return;
  std::string message(assignments);
  if (!gbkStatus.empty()) {
    if (!message.empty()) message.push_back('\n');
    message.append("STATUS=");
    // Each CR or LF becomes one blank, so "a\r\nb" goes out with two blanks between the letters.
    for (char c : gbkStatus) message.push_back(c == '\r' || c == '\n' ? ' ' : c);
  }
  if (!message.empty()) services.notify(message);
}

void ReportEarlyStop(MonitorServices& services, std::string_view gbkMessage) {
  if (!services.underServiceManager) return;
  services.console.WriteError(std::string(gbkMessage) + "\n");
  Notify(services, {}, gbkMessage);
}

std::string StatusText(const PassStatistics& s) {
  char text[256];
  std::snprintf(text, sizeof text,
                "监控 %u 个目录，已运行 %u 秒，共计扫描 %llu 个文件，查找 %llu 个，替换处理 %llu 个",
                s.directories, s.seconds, static_cast<unsigned long long>(s.scanned),
                static_cast<unsigned long long>(s.searched),
                static_cast<unsigned long long>(s.replaced));
  return text;
}

void ReportPassStatistics(MonitorServices& services, uint32_t* lineHour,
                          const PassStatistics& s) {
  bool printed = true;
  if (services.underServiceManager) {
    // Integer division: at 3599 seconds the hour is 0 and nothing prints, at 3600 it is 1 and one
    // line goes out. A jump from hour 1 to 3 also gives a single line.
    const uint32_t hour = s.seconds / kStatisticsLineSeconds;
    // A watching started afresh (its start tick moved) counts its hours from there.
    if (hour < *lineHour) *lineHour = hour;
    printed = hour > *lineHour;
    if (printed) *lineHour = hour;
  }
  if (printed) {
    ConsolePrint(services.console,
                 "\r\n文件监控已运行 %u 秒，共计扫描 %llu 个文件，查找 %llu 个，替换处理 %llu 个 ...",
                 s.seconds, static_cast<unsigned long long>(s.scanned),
                 static_cast<unsigned long long>(s.searched),
                 static_cast<unsigned long long>(s.replaced));
  }
  Notify(services, "WATCHDOG=1", StatusText(s));
}

}  // namespace service
