#include "monitor/run/monitor_startup.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>

#include "common/event_log.h"
#include "common/exe_directory.h"
#include "common/gbk_text.h"
#include "config/configuration_files.h"
#include "common/log_text.h"
#include "config/setting_values.h"
#include "config/settings_file.h"
#include "monitor/cleaning/replacement_log.h"
#include "monitor/services/console_print.h"
#include "common/directory_path.h"
#include "monitor/run/command_verbs.h"
#include "monitor/run/configuration_reload.h"
#include "monitor/run/exit_codes.h"
#include "monitor/run/exit_countdown.h"
#include "monitor/run/old_replacement_logs.h"
#include "monitor/run/one_shot_verbs.h"
#include "monitor/run/usage_text.h"
#include "monitor/services/run_log.h"
#include "monitor/services/service_reports.h"
#include "monitor/run/watching.h"
#include "platform/module_path.h"
#include "platform/code_page.h"
#include "platform/console.h"
#include "platform/instance_lock.h"
#include "platform/process_setup.h"
#include "platform/stop_requests.h"

namespace {

constexpr uint32_t kFrameworkCountdown = 10;
constexpr uint32_t kStartupCountdown = 30;

constexpr char kSeparator[] =
    "━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━";

void PrintBanner(MonitorServices& services) {
  // A service manager's log keeps lines, not a picture.
  if (services.underServiceManager) return;
  plat::Console& console = services.console;
  ConsolePrint(console, "\r\n");
  ConsolePrint(console, "\r\n┏━━━━━━━━━━━━━━━━━━━━┓");
  ConsolePrint(console, "\r\n┃   Mavo网站专业级防火墙·文件监控助手   ┃");
  ConsolePrint(console, "\r\n┗━━━━━━━━━━━━━━━━━━━━┛");
  ConsolePrint(console, "\r\n");
  ConsolePrint(console, "\r\n");
  ConsolePrint(console, "\r\n");
}

// Console (and a service manager), system log, run log, countdown: the order every early stop
// reports in. A stop request during the countdown ends the program with the same code.
int FailStartup(MonitorServices& services, MonitorProgram& program, const char* message,
                bool toRunLog, int exitCode) {
  ConsolePrint(services.console, "\r\n%s", message);
  service::ReportEarlyStop(services, message);
  ReportToEventLog(services.systemLog, kMonitorProgramName, message, kEventStartupFailure);
  if (toRunLog) {
    WriteRunLogLine(services.clock, program.executableDirectory, message);
  }
  program.exitCodeAtOnce = exitCode;
  RunExitCountdown(services, kStartupCountdown);
  return exitCode;
}

// The last characters of the program's path must be its own name: a renamed copy does not run.
bool HasMonitorName(std::string_view path) {
  const std::string name = ProgramFileName(kMonitorProgramName);
  if (path.size() < name.size()) return false;
  size_t start = path.size() - name.size();
  // Steps by whole GBK characters, because the second byte of a two-byte character can look like
  // an ASCII letter. If such a character straddles start, i jumps from start - 1 to start + 1, the
  // equality below fails, and the path is refused although its last bytes match.
  size_t i = 0;
  while (i < start) i += GbkCharLength(path, i);
  return i == start && EqualsIgnoreAsciiCase(path.substr(start), name);
}

void MeetStopRequest(MonitorProgram& program) {
  if (!program.stopsInOrder) {
    // _Exit runs no exit handlers: the terminal the closing prompt changed is put back here.
    plat::RestoreTerminalModes();
    std::_Exit(program.exitCodeAtOnce);
  }
  // Set before stopRequested, so that whoever sees the stop and ends the watching also finds the
  // reason, which RunMonitor reads to skip the closing prompt.
  program.stoppedFromOutside = true;
  program.stopRequested = true;
}

// One Monitor per install: two would clean each file twice and fight over the settings file.
bool HoldInstall(MonitorServices& services, MonitorProgram& program) {
  uint32_t holder = 0;
  const std::string path = program.executableDirectory + "qodFileRepHelper.lock";
  switch (program.instanceLock.Take(plat::GbkToWide(path), &holder)) {
    case plat::InstanceLock::Result::kTaken:
      return true;
    case plat::InstanceLock::Result::kHeldElsewhere: {
      if (holder == 0) {
        // Some other program's lock, or a Monitor that could not write its id: no number.
        FailStartup(services, program,
                    ("另一个程序已锁定锁文件 " + EscapeControls(path) +
                     "（可能是另一个监控程序），本程序退出！").c_str(),
                    true, kExitCannotWatch);
        return false;
      }
      char text[256];
      std::snprintf(text, sizeof text,
                    "另一个监控程序（进程号 %u）已在监控此安装目录，本程序退出！", holder);
      FailStartup(services, program, text, true, kExitCannotWatch);
      return false;
    }
    case plat::InstanceLock::Result::kNotPlainFile:
      FailStartup(services, program,
                  ("锁文件 " + EscapeControls(path) +
                   " 不是普通文件（是链接、多处链接的文件或目录），请删除后重试，本程序退出！").c_str(),
                  true, kExitCannotWatch);
      return false;
    case plat::InstanceLock::Result::kFailed:
      break;
  }
  FailStartup(services, program,
              ("无法建立锁文件 " + EscapeControls(path) + "，为免两个监控程序同时运行，本程序退出！").c_str(),
              true, kExitCannotWatch);
  return false;
}

}  // namespace

int RunMonitor(int argc, char** argv, MonitorServices& services, MonitorProgram& program) {
  // First, before any thread exists (they must all leave these requests to one thread).
  plat::WatchStopRequests([&program] { MeetStopRequest(program); },
                          [&program] { return MeetHangUp(program); });
  // Asking for the usage or the version touches nothing: no banner, no run log, no countdown.
  if (argc == 2 && argv[1] != nullptr) {
    std::optional<MonitorVerb> verb = FindMonitorVerb(argv[1]);
    if (verb == MonitorVerb::kShowUsage || verb == MonitorVerb::kShowVersion) {
      services.console.Write(verb == MonitorVerb::kShowUsage ? MonitorUsageText()
                                                             : MonitorVersionText());
      return 0;
    }
  }
  if (argc >= 2 && argv[1] != nullptr) {
    std::optional<MonitorVerb> verb = FindMonitorVerb(argv[1]);
    if (verb && IsOneShotVerb(*verb)) {
      // A one-shot verb has no configuration to read again: its terminal has gone.
      program.hangUp = HangUp::kStop;
      return RunOneShotVerb(*verb, std::span<char* const>(argv + 2, argc - 2), services, program);
    }
  }
  if (!plat::InitialiseProcess()) {
    ConsolePrint(services.console, "\r\n错误: MFC 初始化失败！");
    service::ReportEarlyStop(services, "错误: MFC 初始化失败！");
    ReportToEventLog(services.systemLog, "错误: MFC 初始化失败", kMonitorProgramName,
                     kEventStartupFailure);
    program.exitCodeAtOnce = kExitCannotWatch;
    RunExitCountdown(services, kFrameworkCountdown);
    return kExitCannotWatch;
  }
  PrintBanner(services);

  if (GetExeDirectory(services.systemLog, kMonitorProgramName, &program.executableDirectory) != 1) {
    return FailStartup(services, program, "获取EXE路径失败！", false, kExitCannotWatch);
  }
  WriteRunLogLine(services.clock, program.executableDirectory, kSeparator);

  if (argc != 2) {
    return FailStartup(services, program, "未输入启动参数，运行失败！", true, kExitWrongArgument);
  }
  if (argv[1] == nullptr) {
    return FailStartup(services, program, "输入的启动参数有错误（argv[1] == NULL），运行失败！",
                       true, kExitWrongArgument);
  }
  if (FindMonitorVerb(argv[1]) != MonitorVerb::kWatch) {
    return FailStartup(services, program, "输入的启动参数有错误，命令未知，运行失败！", true,
                       kExitWrongArgument);
  }

  std::string fullPath;
  if (!plat::ReadModulePath(&fullPath)) {
    return FailStartup(services, program,
                       "函数 GetModuleFileName( NULL, szPathTemp, sizeof(szPathTemp)) 失败！",
                       true, kExitCannotWatch);
  }
  if (fullPath.size() < 3 || fullPath.size() > 260) return kExitSuccess;
  if (!HasMonitorName(fullPath)) return kExitSuccess;
  size_t slash = GbkFindLast(fullPath, '\\');
  std::string directory = slash == std::string::npos ? std::string() : fullPath.substr(0, slash);
  RemoveAll(&directory, "\\\\?\\");
  directory = CollapsedPath(directory + "\\");
  if (directory.size() < 3 || directory.size() > 260) return kExitSuccess;
  program.executableDirectory = directory;
  program.settingsPath = SettingsFilePath(program.executableDirectory);
  // A settings file that is a directory would read as empty and be reported as a missing list;
  // one that is a FIFO could never say Running=0.
  std::string irregular;
  if (FindIrregularConfigurationFile(program.executableDirectory, &irregular)) {
    return FailStartup(services, program, irregular.c_str(), true, kExitCannotWatch);
  }
  if (!HoldInstall(services, program)) return kExitCannotWatch;

  MakeDirectoryPath(CollapsedPath(program.executableDirectory + "\\FMLog"));
  MakeDirectoryPath(CollapsedPath(program.executableDirectory + "\\Log"));

  DeleteOldReplacementLogs(services.clock,
                           ReadNumberSetting(Setting::kAutoDelFmLog, program.settingsPath),
                           program.executableDirectory);

  ResetReplacementLog(program.replacementLog);

  int result = kExitCannotWatch;
  try {
    result = StartWatching(services, program);
  } catch (...) {
    result = kExitCannotWatch;
  }

  WriteSetting(Setting::kRunning, "0", program.settingsPath);
  program.exitCodeAtOnce = result;
  program.stopsInOrder = false;
  if (program.stoppedFromOutside) {
    // The stop a service manager asked for ends as it expects: a success.
    return services.underServiceManager ? kExitSuccess : result;
  }
  // Nobody is there to answer the closing prompt.
  if (services.underServiceManager) return result;
  // A hang-up at the closing prompt is its terminal gone: the program ends at once.
  program.hangUp = HangUp::kStop;
  ConsolePrint(services.console, "\r\n\r\n\r\n\r\n\r\n请点当前窗口右上角的“×”关闭窗口！");
  ConsolePrint(services.console, "\r\n\r\n\r\n");
  services.console.WaitForKey();
  return result;
}
