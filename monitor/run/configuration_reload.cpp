#include "monitor/run/configuration_reload.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "common/gbk_text.h"
#include "common/log_text.h"
#include "config/configuration_files.h"
#include "config/monitor_configuration.h"
#include "config/setting_values.h"
#include "monitor/run/old_replacement_logs.h"
#include "monitor/run/prefilter_report.h"
#include "monitor/run/watched_directory.h"
#include "monitor/services/console_print.h"
#include "monitor/services/journal_records.h"
#include "monitor/services/run_log.h"
#include "monitor/services/service_reports.h"
#include "platform/code_page.h"
#include "platform/module_path.h"

namespace {

// How the start-up's refusals end; a refused reload goes on with the old configuration instead.
constexpr std::string_view kEndsTheProgram = "，程序退出！";

void RunLog(MonitorServices& services, const MonitorProgram& program, const std::string& text) {
  WriteRunLogLine(services.clock, program.executableDirectory, text);
}

void Say(MonitorServices& services, const MonitorProgram& program, const std::string& text) {
  ConsolePrint(services.console, "\r\n%s", text.c_str());
  RunLog(services, program, text);
}

// Says why the configuration read again is not used; `*outcome` takes the sentence.
bool Refuse(MonitorServices& services, const MonitorProgram& program, std::string reason,
            std::string* outcome) {
  if (reason.ends_with(kEndsTheProgram)) reason.resize(reason.size() - kEndsTheProgram.size());
  *outcome = "重新读取配置失败：" + reason + "，继续使用原来的配置。";
  Say(services, program, *outcome);
  journal::RecordRunEvent(services, program.executableDirectory, "reload_refused",
                          journal::kWarning, *outcome);
  return false;
}

// One run-log line per configured entry, numbered from 0, as at the start.
void LogEntries(MonitorServices& services, const MonitorProgram& program, const char* format,
                const std::vector<std::string>& entries) {
  for (size_t i = 0; i < entries.size(); ++i) {
    char line[600];
    std::snprintf(line, sizeof line, format, static_cast<int>(i), EscapeControls(entries[i]).c_str());
    RunLog(services, program, line);
  }
}

// Why the configuration cannot be watched, in the start-up's words and order (the directories
// and script types listed go to the run log once they pass); empty when it can.
std::string RefusalOf(MonitorServices& services, const MonitorProgram& program,
                      const MonitorConfiguration& config) {
  if (!config.refusedSetting.empty()) return config.refusedSetting;
  if (config.directoryList.empty()) return "未设置需要监控的目录，例如“d:\\home”，程序退出！";
  LogEntries(services, program, "当前填写的监控目录 %d - %s", config.directoryList);
  if (config.scriptTypeList.empty()) {
    return "未设置需要监控的文件类型，例如 .asp / .php / .aspx ...，程序退出！";
  }
  LogEntries(services, program, "当前填写的监控脚本 %d - %s", config.scriptTypeList);
  if (config.chkfileadd == 0 && config.chkfileremove == 0 && config.chkfilemodify == 0 &&
      config.chkfilerennameold == 0 && config.chkfilerennamenew == 0) {
    return "未设置需要监控的行为动作，例如，新建文件行为、文件改名行为、文件写入行为等，程序退出！";
  }
  if (config.cleaningPatterns.empty()) return "未设置文件中需要清除的内容，程序退出！";
  return {};
}

std::string Shown(const WatchRecord& record) {
  std::string text = plat::WideToGbk(record.path);
  RemoveAll(&text, "\\\\?\\");
  return EscapeControls(text);
}

// One directory of the new list: the watch of an unchanged entry, or one opened anew.
struct PlannedWatch {
  uint32_t kept = 0;
  std::unique_ptr<WatchRecord> opened;
};

}  // namespace

bool MeetHangUp(MonitorProgram& program) {
  switch (program.hangUp.load()) {
    case HangUp::kReload:
      program.reloadRequested = true;
      return false;
    case HangUp::kStop:
      return true;
    case HangUp::kIgnored:
      break;
  }
  return false;
}

void DropPacketsOf(plat::ChangePort& port,
                   const std::vector<std::unique_ptr<WatchRecord>>& closed) {
  // A key of this call's own marks the end of what is there now; packets the port queues
  // meanwhile come after it and stay.
  plat::CompletionKey end;
  if (!port.PostQueuedCompletion(0, &end)) return;
  std::vector<plat::Completion> kept;
  for (;;) {
    const plat::Completion packet = port.GetQueuedCompletion();
    if (packet.key == &end) break;
    const bool named = std::any_of(closed.begin(), closed.end(), [&](const auto& record) {
      return record && static_cast<plat::CompletionKey*>(record.get()) == packet.key;
    });
    if (!named) kept.push_back(packet);
  }
  for (const plat::Completion& packet : kept) port.PostQueuedCompletion(packet.bytes, packet.key);
}

namespace {

bool ReadAndPutInForce(MonitorServices& services, MonitorProgram& program,
                       plat::ChangePort& port, WatchingSetup& setup, const WatchingPause& threads,
                       std::string* outcome) {
  // Changes in trees watched anew are looked for from a little before this moment.
  const int64_t since = services.clock.Now() - OverflowRecovery::kMarginSeconds;
  std::string irregular;
  if (FindIrregularConfigurationFile(program.executableDirectory, &irregular)) {
    return Refuse(services, program, irregular, outcome);
  }

  MonitorConfiguration& loaded = program.reloadedConfig;
  std::unique_ptr<const CleaningPatterns> patterns;
  std::unique_ptr<CleanCommandRunner> commands;
  std::vector<PlannedWatch> plan;
  try {
    LoadMonitorConfiguration(services.clock, program.executableDirectory, program.settingsPath,
                             &loaded);
    if (std::string reason = RefusalOf(services, program, loaded); !reason.empty()) {
      return Refuse(services, program, std::move(reason), outcome);
    }
    // Built while the old patterns still clean: a long list takes seconds.
    patterns = std::make_unique<const CleaningPatterns>(std::move(loaded.cleaningPatterns));
    ReportPrefilterTrust(services, program, true);
    if (loaded.onCleanCommand != program.config.onCleanCommand) {
      commands = std::make_unique<CleanCommandRunner>(services, program.executableDirectory,
                                                      loaded.onCleanCommand);
    }

    // The first kWatchRecords entries, as at the start. The watch of an entry as it was stays
    // open; other entries are opened now, and report into their mailboxes until armed.
    const WatchTable& watches = program.watches;
    std::vector<bool> taken(watches.count, false);
    for (size_t i = 0; i < kWatchRecords && loaded.watchedDirectories[i].inUse == 1; ++i) {
      const DirectoryRecord& entry = loaded.watchedDirectories[i];
      const std::u16string path = WatchRecordPath(entry);
      uint32_t w = 0;
      while (w < watches.count && (taken[w] || path != watches.Record(w).path)) ++w;
      if (!path.empty() && w < watches.count) {
        taken[w] = true;
        plan.push_back(PlannedWatch{w, nullptr});
        continue;
      }
      // Default-initialised: its buffer's pages stay untouched until changes are written there.
      std::unique_ptr<WatchRecord> record(new WatchRecord);
      if (OpenWatchedDirectory(services, program.executableDirectory, entry,
                               [&port] { return &port; }, *record)) {
        plan.push_back(PlannedWatch{0, std::move(record)});
      }
    }
  } catch (const std::bad_alloc&) {
    return Refuse(services, program, "申请内存失败", outcome);
  }
  if (plan.empty()) {
    return Refuse(services, program,
                  "成功监控的目录数量为 0 个，填写的监控目录存在错误，或不能成功监控此目录", outcome);
  }

  threads.pause();
  // Nothing but this thread (and the port's own) runs from here to the resume.
  AdoptMonitorConfiguration(&program.config, &loaded);
  // The backups are looked at again today, in case fewer days are kept now.
  program.backupsPrunedDay = -1;
  std::vector<std::unique_ptr<WatchRecord>> layout;
  std::vector<WatchRecord*> opened;
  for (PlannedWatch& planned : plan) {
    if (planned.opened) opened.push_back(planned.opened.get());
    layout.push_back(planned.opened ? std::move(planned.opened)
                                    : program.watches.Release(planned.kept));
  }
  std::vector<std::unique_ptr<WatchRecord>> closed = program.watches.Replace(std::move(layout));
  std::vector<std::string> closedNames;
  for (std::unique_ptr<WatchRecord>& record : closed) {
    if (!record || !record->handle) continue;
    closedNames.push_back(Shown(*record));
    record->handle.reset();
  }
  DropPacketsOf(port, closed);
  closed.clear();
  const int64_t now = services.clock.Now();
  for (WatchRecord* record : opened) {
    record->armedAt = record->lastComplete = now;
    port.ReadChanges(*record->handle, record->buffer, plat::kNotifyBufferBytes);
  }
  setup.patterns = std::move(patterns);
  if (commands) {
    setup.retiredCommands = std::move(setup.commands);
    setup.commands = std::move(commands);
  }
  if (!opened.empty()) program.recovery.RequestCatchUp(since);
  threads.resume();
  // What a start does with AutoDelFmLog, so that a new value need not wait for one.
  DeleteOldReplacementLogs(services.clock,
                           ReadNumberSetting(Setting::kAutoDelFmLog, program.settingsPath),
                           program.executableDirectory);

  for (const std::string& name : closedNames) Say(services, program, "停止监控目录 " + name + " ...");
  if (program.config.reportOnly == 1) {
    ConsolePrint(services.console,
                 "\r\n仅报告模式（ReportOnly=1）：发现的内容只报告，文件不备份、不改写。");
  }
  const std::vector<std::string> backendFiles = plat::BackendConfigurationFileNames();
  if (!backendFiles.empty()) {
    std::string names;
    for (const std::string& name : backendFiles) names += (names.empty() ? "" : "、") + name;
    RunLog(services, program,
           names + " 只在启动时读取，重新读取配置时沿用原来的内容，改动它需要重新启动监控程序。");
  }
  char text[256];
  std::snprintf(text, sizeof text, "重新读取配置完成，现在监控 %u 个目录，清除内容 %zu 条。",
                program.watches.count, setup.patterns->size());
  *outcome = text;
  Say(services, program, *outcome);
  journal::RecordRunEvent(services, program.executableDirectory, "reloaded", journal::kNotice,
                          *outcome);
  return true;
}

}  // namespace

bool ReloadConfiguration(MonitorServices& services, MonitorProgram& program,
                         plat::ChangePort& port, WatchingSetup& setup,
                         const WatchingPause& threads) {
  constexpr char kStarts[] = "收到重新读取配置的命令，开始重新读取配置……";
  Say(services, program, kStarts);
  service::Notify(services, "RELOADING=1", kStarts);
  std::string outcome;
  const bool done = ReadAndPutInForce(services, program, port, setup, threads, &outcome);
  // Ready again either way: the configuration in force is the new one or the old one.
  service::Notify(services, "READY=1", outcome);
  return done;
}
