#include "monitor/run/supervision.h"

#include <cstdio>
#include <optional>
#include <thread>
#include <utility>

#include "config/setting_values.h"
#include "monitor/cleaning/cleaning_worker.h"
#include "monitor/intake/reader_thread.h"
#include "monitor/run/backup_retention.h"
#include "monitor/run/catch_up.h"
#include "monitor/run/configuration_reload.h"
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

// The four threads of the watching and the contexts they read. A reload stops them and starts
// them again around the moment it changes the configuration, the patterns and the watch table,
// so no thread ever reads those while they change; the tables of queued work are the program's
// and outlive them.
class WatchingThreads {
 public:
  WatchingThreads(MonitorServices& services, MonitorProgram& program, plat::ChangePort& port)
      : services_(services),
        program_(program),
        port_(port),
        intake_{program.config, program.statistics, program.handled, program.events},
        reader_{intake_, program.executableDirectory, program.stopRequested, program.recovery},
        restored_(program.executableDirectory) {}
  WatchingThreads(const WatchingThreads&) = delete;
  WatchingThreads& operator=(const WatchingThreads&) = delete;

  // On the configuration in force and `patterns`, which must outlive the threads.
  void Start(const CleaningPatterns& patterns, CleanCommandRunner* commands) {
    const MonitorConfiguration& config = program_.config;
    cleaning_.emplace(CleaningContext{program_.executableDirectory, config.maxFileSize,
                                      config.quietSeconds * 1000, patterns, program_.statistics,
                                      program_.handled, program_.events, program_.replacementLog,
                                      program_.retries, config.reportOnly == 1,
                                      &program_.reinfections});
    cleaning_->restored = &restored_;
    cleaning_->commands = commands;
    recoveryStop_ = false;
    retentionStop_ = false;
    readerThread_ = std::thread(ReaderThread, std::ref(services_), std::ref(reader_),
                                 std::ref(port_));
    program_.workerFlag.Set(1);
    program_.events.WakeOnArrival(&program_.workerFlag.wake);
    workerThread_ = std::thread(CleaningWorker, std::ref(services_), std::ref(*cleaning_),
                                 std::ref(program_.workerFlag));
    recoveryThread_ =
        std::thread(OverflowRecoveryThread, std::ref(services_), std::ref(intake_),
                    std::string_view(program_.executableDirectory), std::cref(program_.watches),
                    std::ref(program_.recovery), std::ref(program_.retries),
                    std::cref(recoveryStop_));
    retentionThread_ = std::thread(BackupRetentionThread, std::ref(services_),
                                    std::ref(program_), std::cref(retentionStop_));
  }
  void AskRetentionToStop() { retentionStop_ = true; }
  // The worker after the files it holds, and the deletion of expired backups.
  void StopCleaning() {
    retentionStop_ = true;
    program_.workerFlag.Set(0);
    workerThread_.join();
    retentionThread_.join();
    program_.events.WakeOnArrival(nullptr);
  }
  // The reader after the packets queued before this call, and the overflow recovery.
  void StopIntake() {
    port_.PostQueuedCompletion(0, nullptr);
    readerThread_.join();
    recoveryStop_ = true;
    recoveryThread_.join();
  }

 private:
  MonitorServices& services_;
  MonitorProgram& program_;
  plat::ChangePort& port_;
  IntakeContext intake_;
  ReaderContext reader_;
  RestoredFiles restored_;
  std::optional<CleaningContext> cleaning_;
  std::atomic<bool> recoveryStop_{false};
  std::atomic<bool> retentionStop_{false};
  std::thread readerThread_, workerThread_, recoveryThread_, retentionThread_;
};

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
                       std::unique_ptr<const CleaningPatterns> patterns) {
  WatchTable& watches = program.watches;
  for (uint32_t i = 0; i < watches.count; ++i) {
    WatchRecord& record = watches.Record(i);
    record.armedAt = record.lastComplete = services.clock.Now();
    port.ReadChanges(*record.handle, record.buffer, plat::kNotifyBufferBytes);
  }
  StartCatchUp(services, program);
  // From here a stop request runs the orderly stop below, and a hang-up is a reload, taken once
  // the threads run: a service manager may ask for one as soon as it hears the Monitor ready.
  program.stopsInOrder = true;
  program.hangUp = HangUp::kReload;
  WriteSetting(Setting::kRunning, "1", program.settingsPath);
  const std::string started = "文件监控已开始，监控 " + std::to_string(watches.count) + " 个目录";
  journal::RecordRunEvent(services, program.executableDirectory, "started", journal::kNotice,
                          started);
  service::Notify(services, "READY=1", started);
  services.clock.SleepMs(kArmSettleMs);

  WatchingSetup setup;
  setup.patterns = std::move(patterns);
  setup.commands = std::make_unique<CleanCommandRunner>(services, program.executableDirectory,
                                                        program.config.onCleanCommand);
  if (program.config.reportOnly == 1) {
    ConsolePrint(services.console,
                 "\r\n仅报告模式（ReportOnly=1）：发现的内容只报告，文件不备份、不改写。");
  }
  WatchingThreads threads(services, program, port);
  const auto start = [&] {
    threads.Start(*setup.patterns, setup.commands->IsSet() ? setup.commands.get() : nullptr);
  };
  start();
  const WatchingPause pause{[&] {
                              threads.StopCleaning();
                              threads.StopIntake();
                            },
                            start};

  while (KeepWatching(program)) {
    RunSupervisionPass(services, program);
    for (uint32_t ms = 0; ms < kPassSeconds * 1000 && !program.stopRequested; ms += kStopLookMs) {
      if (program.reloadRequested.exchange(false)) {
        ReloadConfiguration(services, program, port, setup, pause);
        continue;
      }
      services.clock.SleepMs(kStopLookMs);
    }
  }
  program.hangUp = HangUp::kIgnored;

  ConsolePrint(services.console, "\r\n\r\n\r\n收到退出命令，监控程序开始退出……");
  service::Notify(services, "STOPPING=1", "收到退出命令，监控程序开始退出……");
  WriteRunLogLine(services.clock, program.executableDirectory, "收到退出命令，监控程序开始退出……");
  // What it has not deleted yet is expired tomorrow as well.
  threads.AskRetentionToStop();
  FlushAndReportReplacementLog(services, program.executableDirectory, program.replacementLog,
                               /*always=*/true);
  // The worker finishes the file it holds and takes no other; waiting for it means no rewrite is
  // ever cut short by the end of the process. The reader goes on meanwhile, so the changes of
  // that file are still taken in.
  threads.StopCleaning();
  // Commands of the last cleanings still running are ended: a stop must not wait on them.
  setup.commands->Finish(/*waitForAll=*/false);
  if (setup.retiredCommands) setup.retiredCommands->Finish(/*waitForAll=*/false);
  threads.StopIntake();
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
