/*
 * Writes error entries to the system log; the memory report goes through the general function, so
 * both give entries of the same three-string shape.
 */
#include "common/event_log.h"

#include <string>
#include <vector>

void ReportToEventLog(plat::SystemLog& log, std::string_view first, std::string_view second,
                      uint32_t eventId) {
  log.ReportError(eventId, {std::string(first), std::string(second), std::string()});
}

void ReportMemoryFailure(plat::SystemLog& log) {
  ReportToEventLog(log,
                   "申请内存失败，程序退出！请再次尝试启动文件监控程序，若有疑问或问题请联系我们的客服人员，"
                   "我们将热诚为您服务！",
                   "", kEventMemoryFailure);
}
