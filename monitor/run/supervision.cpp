#include "monitor/run/supervision.h"

#include <cstdio>
#include <thread>

#include "config/setting_values.h"
#include "monitor/cleaning/cleaning_worker.h"
#include "monitor/intake/reader_thread.h"
#include "monitor/run/backup_retention.h"
#include "monitor/run/catch_up.h"
#include "monitor/run/run_metrics.h"
#include "monitor/services/console_print.h"
#include "monitor/services/journal_records.h"
#include "monitor/services/run_log.h"
#include "monitor/services/service_reports.h"

namespace {

constexpr uint32_t kPassSeconds = 6;
// The pass waits in steps this long, so a stop request is met within one.
constexpr uint32_t kStopLookMs = 100;
// Lets the first reads settle before the threads start, as the original did.
constexpr uint32_t kArmSettleMs = 100;

}  // namespace

bool KeepWatching(MonitorProgram& program) {
  return ReadNumberSetting(Setting::kRunning, program.settingsPath) == 1 &&
         !program.stopRequested;
}

void RunSupervisionPass(MonitorServices& services, MonitorProgram& program) {
  const uint32_t tick = services.clock.TickCount();
  uint32_t start;
  uint64_t scanned, searched, replaced;
  {
    std::lock_guard<std::mutex> hold(program.statistics.lock);
    if (tick < program.statistics.startTick) program.statistics.startTick = tick;
    start = program.statistics.startTick;
    scanned = program.statistics.scanned;
    searched = program.statistics.searched;
    replaced = program.statistics.replaced;
  }
  service::ReportPassStatistics(
      services, &program.statisticsLineHour,
      {program.watches.count, (tick - start) / 1000, scanned, searched, replaced});
  FlushAndReportReplacementLog(services, program.executableDirectory, program.replacementLog);
  // Losses the reader held back while it had just reported.
  ReportLostChangesIfDue(services, program.executableDirectory, program.recovery);

  const size_t waiting = program.events.CountWaitingLongerThan(kLongWaitMs);
  if (waiting == 0) {
    program.longWaitReported = false;
  } else if (!program.longWaitReported) {
    program.longWaitReported = true;
    char text[256];
    std::snprintf(text, sizeof text,
                  "有 %zu 个文件排队等待清除已超过 10 分钟，清除进度落后于文件改动，这些文件仍将逐一清除！",
                  waiting);
    ConsolePrint(services.console, "\r\n%s", text);
    WriteRunLogLine(services.clock, program.executableDirectory, text);
  }
  KeepCompleteMomentIfDue(services, program);
  WriteMetricsFile(services, program, /*up=*/true);
}

void SuperviseWatching(MonitorServices& services, MonitorProgram& program, plat::ChangePort& port,
                       const CleaningPatterns& patterns) {
  WatchTable& watches = program.watches;
  for (uint32_t i = 0; i < watches.count; ++i) {
    WatchRecord& record = watches.Record(i);
    record.armedAt = record.lastComplete = services.clock.Now();
    port.ReadChanges(*record.handle, record.buffer, plat::kNotifyBufferBytes);
  }
  StartCatchUp(services, program);
  // From here a stop request runs the orderly stop below.
  program.stopsInOrder = true;
  WriteSetting(Setting::kRunning, "1", program.settingsPath);
  const std::string started = "文件监控已开始，监控 " + std::to_string(watches.count) + " 个目录";
  journal::RecordRunEvent(services, program.executableDirectory, "started", journal::kNotice,
                          started);
  service::Notify(services, "READY=1", started);
  services.clock.SleepMs(kArmSettleMs);

  IntakeContext intake{program.config, program.statistics, program.handled, program.events};
  ReaderContext reader{intake, program.executableDirectory, program.stopRequested,
                       program.recovery};
  std::atomic<bool> recoveryStop{false};
  CleaningContext cleaning{program.executableDirectory, program.config.maxFileSize,
                           program.config.quietSeconds * 1000, patterns,
                           program.statistics, program.handled,
                           program.events, program.replacementLog, program.retries,
                           program.config.reportOnly == 1, &program.reinfections};
  RestoredFiles restored(program.executableDirectory);
  cleaning.restored = &restored;
  CleanCommandRunner commands(services, program.executableDirectory,
                              program.config.onCleanCommand);
  if (commands.IsSet()) cleaning.commands = &commands;
  if (cleaning.reportOnly) {
    ConsolePrint(services.console,
                 "\r\n仅报告模式（ReportOnly=1）：发现的内容只报告，文件不备份、不改写。");
  }
  std::thread readerThread(ReaderThread, std::ref(services), std::ref(reader), std::ref(port));
  program.workerFlag.Set(1);
  program.events.WakeOnArrival(&program.workerFlag.wake);
  std::thread workerThread(CleaningWorker, std::ref(services), std::ref(cleaning),
                           std::ref(program.workerFlag));
  std::thread recoveryThread(OverflowRecoveryThread, std::ref(services), std::ref(intake),
                             std::string_view(program.executableDirectory), std::cref(watches),
                             std::ref(program.recovery), std::ref(program.retries),
                             std::cref(recoveryStop));
  std::atomic<bool> retentionStop{false};
  std::thread retentionThread(BackupRetentionThread, std::ref(services), std::ref(program),
                              std::cref(retentionStop));

  while (KeepWatching(program)) {
    RunSupervisionPass(services, program);
    for (uint32_t ms = 0; ms < kPassSeconds * 1000 && !program.stopRequested; ms += kStopLookMs) {
      services.clock.SleepMs(kStopLookMs);
    }
  }

  ConsolePrint(services.console, "\r\n\r\n\r\n收到退出命令，监控程序开始退出……");
  service::Notify(services, "STOPPING=1", "收到退出命令，监控程序开始退出……");
  WriteRunLogLine(services.clock, program.executableDirectory, "收到退出命令，监控程序开始退出……");
  // What it has not deleted yet is expired tomorrow as well.
  retentionStop = true;
  FlushAndReportReplacementLog(services, program.executableDirectory, program.replacementLog,
                               /*always=*/true);
  program.workerFlag.Set(0);
  // The worker finishes the file it holds and takes no other; waiting for it means no rewrite is
  // ever cut short by the end of the process. The reader goes on meanwhile, so the changes of
  // that file are still taken in.
  workerThread.join();
  retentionThread.join();
  program.events.WakeOnArrival(nullptr);
  // Commands of the last cleanings still running are ended: a stop must not wait on them.
  commands.Finish(/*waitForAll=*/false);
  port.PostQueuedCompletion(0, nullptr);
  readerThread.join();
  recoveryStop = true;
  recoveryThread.join();
  KeepCompleteMomentAtStop(services, program);
  WriteMetricsFile(services, program, /*up=*/false);
  // The lines of files cleaned during the stop, and whatever a full disk still holds back.
  FlushReplacementLogAtStop(services, program.executableDirectory, program.replacementLog);
  uint64_t scanned, replaced;
  {
    std::lock_guard<std::mutex> hold(program.statistics.lock);
    scanned = program.statistics.scanned;
    replaced = program.statistics.replaced;
  }
  journal::RecordRunEvent(services, program.executableDirectory, "stopped", journal::kNotice,
                          "文件监控已停止，共计扫描 " + std::to_string(scanned) + " 个文件，替换处理 " +
                              std::to_string(replaced) + " 个");
}
