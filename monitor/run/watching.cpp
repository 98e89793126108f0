/*
 * Takes the program from its configuration files to a running watch and back to an exit code.
 * StartWatching loads the configuration, refuses it at the first missing part, opens the
 * directories into a packed table and hands over to SuperviseWatching, which blocks until the run
 * is over. Only then are the watch handles and the port released. Refusals go through
 * RefuseConfiguration, whose return value is the exit code itself.
 */
#include "monitor/run/watching.h"

#include <cstdio>
#include <string>
#include <thread>
#include <utility>

#include "common/event_log.h"
#include "common/exe_directory.h"
#include "common/gbk_text.h"
#include "common/log_text.h"
#include "common/long_path.h"
#include "monitor/intake/reader_thread.h"
#include "monitor/run/exit_codes.h"
#include "monitor/run/prefilter_report.h"
#include "monitor/run/supervision.h"
#include "monitor/run/watched_directory.h"
#include "monitor/services/console_print.h"
#include "monitor/services/run_log.h"
#include "monitor/services/service_reports.h"
#include "platform/code_page.h"

namespace {

void RunLog(MonitorServices& services, const MonitorProgram& program, const std::string& text) {
  WriteRunLogLine(services.clock, program.executableDirectory, text);
}

// A configuration that cannot be watched: console, system log, run log.
int RefuseConfiguration(MonitorServices& services, const MonitorProgram& program,
                        const char* console, const char* event, const char* runLog) {
  // The console, the event log and the run log take separate texts because their wording differs
  // for some refusals. The early-stop report reuses the console's.
  ConsolePrint(services.console, "\r\n%s", console);
  service::ReportEarlyStop(services, console);
  ReportToEventLog(services.systemLog, event, "", kEventStartupFailure);
  RunLog(services, program, runLog);
  return kExitCannotWatch;
}

// One run-log line per configured entry, numbered from 0.
void LogEntries(MonitorServices& services, const MonitorProgram& program, const char* format,
                const std::vector<std::string>& entries) {
  for (size_t i = 0; i < entries.size(); ++i) {
    char line[600];
    // An entry too long for the 600-byte buffer is cut by snprintf, not written past its end.
    // Control characters are escaped so that an entry stays on one log line.
    std::snprintf(line, sizeof line, format, static_cast<int>(i), EscapeControls(entries[i]).c_str());
    RunLog(services, program, line);
  }
}

}  // namespace

int StartWatching(MonitorServices& services, MonitorProgram& program) {
  MonitorConfiguration& config = program.config;
  LoadMonitorConfiguration(services.clock, program.executableDirectory, program.settingsPath,
                           &config);
  {
    // The statistics are shared with other code through this lock, so the start tick and the two
    // totals change together.
    std::lock_guard<std::mutex> hold(program.statistics.lock);
    program.statistics.startTick = services.clock.TickCount();
    program.statistics.searched = 0;
    program.statistics.replaced = 0;
  }
  if (!config.refusedSetting.empty()) {
    const char* text = config.refusedSetting.c_str();
    return RefuseConfiguration(services, program, text, text, text);
  }
  if (config.directoryList.empty()) {
    return RefuseConfiguration(services, program, "未设置需要监控的目录，例如“d:\\home”，程序退出！",
                               "未设置需要监控的目录，程序退出！",
                               "未设置需要监控的目录，例如“d:\\home”，程序退出！");
  }
  // The directories are logged before the next check, so the run log shows what was read even when
  // a later part is refused.
  LogEntries(services, program, "当前填写的监控目录 %d - %s", config.directoryList);
  if (config.scriptTypeList.empty()) {
    return RefuseConfiguration(
        services, program, "未设置需要监控的文件类型，例如 .asp / .php / .aspx ...，程序退出！",
        "未设置需要监控的文件类型，例如 .asp / .php / .exe ...，程序退出！",
        "未设置需要监控的文件类型，例如 .asp / .php / .aspx ...，程序退出！");
  }
  LogEntries(services, program, "当前填写的监控脚本 %d - %s", config.scriptTypeList);
  // One non-zero action is enough to go on; the refusal needs all five to be 0.
  if (config.chkfileadd == 0 && config.chkfileremove == 0 && config.chkfilemodify == 0 &&
      config.chkfilerennameold == 0 && config.chkfilerennamenew == 0) {
    const char* text =
        "未设置需要监控的行为动作，例如，新建文件行为、文件改名行为、文件写入行为等，程序退出！";
    return RefuseConfiguration(services, program, text, text, text);
  }
  if (config.cleaningPatterns.empty()) {
    const char* text = "未设置文件中需要清除的内容，程序退出！";
    return RefuseConfiguration(services, program, text, text, text);
  }
  {
    std::lock_guard<std::mutex> hold(program.statistics.lock);
    program.statistics.scanned = 0;
  }

  std::unique_ptr<plat::ChangePort> port;
  program.watches.count = 0;
  // The directories share one port, made when the first of them opens. If making it fails, the
  // pointer stays null and the next directory that opens tries again.
  const auto madeOnFirstUse = [&port]() {
    if (!port) port = plat::CreateChangePort();
    return port.get();
  };
  // The configured entries end at the first one not in use. The index is tested first, so a full
  // table is not read past its end.
  for (size_t i = 0; i < kWatchRecords && config.watchedDirectories[i].inUse == 1; ++i) {
    // The record index is the number of successes, not i, so the table has no gaps. If the second
    // of three directories fails, records 0 and 1 hold the first and third, and the count is 2.
    if (OpenWatchedDirectory(services, program.executableDirectory, config.watchedDirectories[i],
                             madeOnFirstUse, program.watches.Record(program.watches.count))) {
      ++program.watches.count;
    }
  }
  // Some directories may fail as long as one is watched. Getting past this check also means that
  // the port exists, since a success needs it, so it can be dereferenced below.
  if (program.watches.count == 0) {
    const char* text =
        "监控失败！成功监控的目录数量为 0 个，填写的监控目录存在错误，或不能成功监控此目录，请重试！";
    return RefuseConfiguration(services, program, text, text, text);
  }

  // The patterns are moved out of the configuration, so config.cleaningPatterns must not be relied
  // on from here on. The emptiness check above has to come before this.
  auto patterns = std::make_unique<const CleaningPatterns>(std::move(config.cleaningPatterns));
  ReportPrefilterTrust(services, program, true);
  SuperviseWatching(services, program, *port, std::move(patterns));

  // Supervision returns after its threads have ended, so none of them still uses a handle. The
  // handles are closed while the port they were bound to still exists.
  for (uint32_t i = 0; i < program.watches.count; ++i) program.watches.Record(i).handle.reset();
  port.reset();
  return kExitAfterWatching;
}
