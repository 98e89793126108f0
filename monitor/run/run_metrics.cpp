/*
 * Copies the run's counters into a sample for the metrics file, at each supervision pass and once
 * after the watching threads have ended.
 */
#include "monitor/run/run_metrics.h"

void WriteMetricsFile(MonitorServices& services, MonitorProgram& program, bool up) {
  if (program.config.metricsFile.empty()) return;
  MetricsSample sample;
  sample.up = up;
  sample.watchedDirectories = program.watches.count;
  sample.queuedFiles = program.events.PendingCount();
  {
    // One hold covers the six counters and ends before the write, so other threads never wait for
    // the file.
    std::lock_guard<std::mutex> hold(program.statistics.lock);
    const Statistics& statistics = program.statistics;
    sample.scanned = statistics.scanned;
    sample.cleaned = statistics.cleaned;
    sample.found = statistics.found;
    sample.failed = statistics.failed;
    sample.overflows = statistics.overflows;
    sample.lastChangeSeconds = statistics.lastChangeSeconds;
  }
  program.metrics.Write(services, program.executableDirectory, program.config.metricsFile,
                        sample);
}
