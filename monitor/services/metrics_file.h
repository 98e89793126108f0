#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "monitor/services/monitor_services.h"

// The MetricsFile setting's file: the Monitor's state in Prometheus's text exposition format,
// for node_exporter's textfile collector.

// What the file says at one supervision pass.
struct MetricsSample {
  bool up = false;  // watching; false in the file written at the orderly stop
  uint64_t watchedDirectories = 0;
  uint64_t queuedFiles = 0;  // in the change-event table
  // Counters from the start of the watching.
  uint64_t scanned = 0;  // changes of script files taken in: the statistics line's first total
  uint64_t cleaned = 0;
  uint64_t found = 0;  // report-only findings
  uint64_t failed = 0;
  uint64_t overflows = 0;
  int64_t lastChangeSeconds = 0;  // calendar time of the last change taken in; 0 before the first
};

// Each metric's "# HELP" and "# TYPE" lines, then its one sample, lines ending in LF.
std::string FormatMetrics(const MetricsSample& sample);

class MetricsFile {
 public:
  // Rewrites the file `gbkPath` names (the setting's value, a drive-form path or, on Linux, an
  // absolute Linux path); an empty one writes nothing. A write that fails is reported once
  // (console, run log), and again only after one has worked in between; it never stops the
  // watching.
  void Write(MonitorServices& services, std::string_view executableDirectory,
             std::string_view gbkPath, const MetricsSample& sample);

 private:
  bool failureReported_ = false;
};
