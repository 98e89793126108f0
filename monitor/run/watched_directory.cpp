/*
 * Turns one configured directory into a bound watch record. The path gets the long-path prefix, is
 * checked against the record's room, opened, copied into the record and then associated with the
 * port shared by the directories. The caller gets a plain yes or no and may hand in the same
 * record again after a no.
 */
#include "monitor/run/watched_directory.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "common/event_log.h"
#include "common/exe_directory.h"
#include "common/gbk_text.h"
#include "common/log_text.h"
#include "common/long_path.h"
#include "monitor/intake/reader_thread.h"
#include "monitor/services/console_print.h"
#include "monitor/services/run_log.h"
#include "platform/code_page.h"

namespace {

std::string Format(const char* format, const std::string& a) {
  // The buffer holds the format, the argument and 64 bytes more, so the text is not cut as long as
  // the format has a single %s and no other conversion.
  std::vector<char> text(a.size() + std::string_view(format).size() + 64);
  std::snprintf(text.data(), text.size(), format, a.c_str());
  return text.data();
}

}  // namespace

std::u16string WatchRecordPath(const DirectoryRecord& entry) {
  std::u16string wide = std::u16string(kLongPathPrefix) + std::u16string(entry.path);
  // A path of exactly kWatchPathRoom units is refused too, because the record also needs room for
  // the terminating zero.
  if (wide.size() >= kWatchPathRoom) wide.clear();
  return wide;
}

bool OpenWatchedDirectory(MonitorServices& services, std::string_view executableDirectory,
                          const DirectoryRecord& entry,
                          const std::function<plat::ChangePort*()>& port, WatchRecord& record) {
  std::u16string wide = std::u16string(kLongPathPrefix) + std::u16string(entry.path);
  std::string display = plat::WideToGbk(wide);
  RemoveAll(&display, "\\\\?\\");
  display = EscapeControls(display);
  if (wide.empty() || wide.size() >= kWatchPathRoom) return false;

  uint32_t error = 0;
  record.handle = plat::OpenDirectoryWatch(wide, &error);
  if (!record.handle) {
    char event[1024];
    std::snprintf(event, sizeof event,
                  "%s Unable to open directory %s. GetLastError() = %u. Terminating...",
                  std::string(kMonitorProgramName).c_str(), display.c_str(), error);
    std::string message = Format("尝试监控目录“%s”失败，有可能此目录不存在，或无法监控，请核对！", display);
    // The message goes through "%s" because a directory name may itself contain a percent sign.
    ConsolePrint(services.console, "\r\n%s", message.c_str());
    ReportToEventLog(services.systemLog, kMonitorProgramName, event, kEventStartupFailure);
    WriteRunLogLine(services.clock, executableDirectory, message);
    return false;
  }
  // The size check above is what keeps this copy and its terminating zero inside record.path.
  std::copy(wide.begin(), wide.end(), record.path);
  record.path[wide.size()] = u'\0';
  // The port is asked for only once the directory is open, so a run in which no directory opens
  // never makes one.
  plat::ChangePort* bound = port();
  if (bound == nullptr || !bound->Associate(*record.handle, record)) {
    std::string message = Format("尝试监控目录“%s”失败，建立完成端口失败！", display);
    ConsolePrint(services.console, "\r\n%s", message.c_str());
    WriteRunLogLine(services.clock, executableDirectory, message);
    // Dropping the handle keeps the promise that a record refused here holds no watch, and leaves
    // it free for the next directory.
    record.handle.reset();
    return false;
  }
  std::string message = Format("开始监控目录 %s ...", display);
  ConsolePrint(services.console, "\r\n%s", message.c_str());
  WriteRunLogLine(services.clock, executableDirectory, message);
  ReportRefusedDirectories(services, executableDirectory, *record.handle);
  return true;
}
