/*
 * Renders a sample of the Monitor's counters as Prometheus text and publishes it to a configured
 * path. One table drives the output: FormatMetrics walks it and asks each row's function for its
 * value, so a new metric needs just a new row. MetricsFile::Write remembers whether the current
 * run of failures has been reported, which keeps a lasting fault from filling the run log.
 */
#include "monitor/services/metrics_file.h"

#include "common/gbk_text.h"
#include "common/log_text.h"
#include "monitor/services/console_print.h"
#include "monitor/services/run_log.h"
#include "platform/code_page.h"
#include "platform/published_file.h"

namespace {

struct Metric {
  const char* name;
  const char* type;
  // Printed as it stands on a single line, so it must hold no line break; the format also reads a
  // backslash as an escape.
  const char* help;
  // A plain function pointer, so the lambdas below cannot capture and must return exactly
  // uint64_t. Where the expression would give an int, as in s.up ? 1 : 0, the return type is
  // spelled out.
  uint64_t (*value)(const MetricsSample&);
};

// In the order the file lists them. Names and helps are ASCII, the same in every code page.
const Metric kMetrics[] = {
    {"qodfilerep_up", "gauge", "1 while the Monitor watches; 0 after its orderly stop.",
     [](const MetricsSample& s) -> uint64_t { return s.up ? 1 : 0; }},
    {"qodfilerep_watched_directories", "gauge", "Configured directories being watched.",
     [](const MetricsSample& s) { return s.watchedDirectories; }},
    {"qodfilerep_queued_files", "gauge", "Changed files queued for cleaning.",
     [](const MetricsSample& s) { return s.queuedFiles; }},
    {"qodfilerep_files_scanned_total", "counter",
     "Changes of listed script files taken in since the Monitor started watching (the "
     "console's first total).",
     [](const MetricsSample& s) { return s.scanned; }},
    {"qodfilerep_files_cleaned_total", "counter",
     "Files rewritten with what was found removed.",
     [](const MetricsSample& s) { return s.cleaned; }},
    {"qodfilerep_files_found_total", "counter",
     "Files with a finding left as they were (ReportOnly=1).",
     [](const MetricsSample& s) { return s.found; }},
    {"qodfilerep_files_failed_total", "counter",
     "Files with a finding whose backup or rewrite failed.",
     [](const MetricsSample& s) { return s.failed; }},
    {"qodfilerep_queue_overflows_total", "counter",
     "Times the system's change queue overflowed (the changed files are then looked for again).",
     [](const MetricsSample& s) { return s.overflows; }},
    {"qodfilerep_last_change_timestamp_seconds", "gauge",
     "Calendar time of the last change queued; 0 before the first.",
     [](const MetricsSample& s) -> uint64_t {
       // A negative time must not reach the cast: -1 would be published as 18446744073709551615.
       return s.lastChangeSeconds > 0 ? static_cast<uint64_t>(s.lastChangeSeconds) : 0;
     }},
};

const char* Reason(plat::FileError error) {
  switch (error) {
    case plat::FileError::kNotFound:
      return "目录不存在，或不是绝对路径";
    case plat::FileError::kAccessDenied:
      return "没有权限";
    default:
      return "写入出错";
  }
}

}  // namespace

std::string FormatMetrics(const MetricsSample& sample) {
  std::string text;
  for (const Metric& metric : kMetrics) {
    text.append("# HELP ").append(metric.name).append(" ").append(metric.help).append("\n");
    text.append("# TYPE ").append(metric.name).append(" ").append(metric.type).append("\n");
    // A sample with three queued files gives "qodfilerep_queued_files 3" under its HELP and TYPE
    // lines.
    text.append(metric.name).append(" ").append(std::to_string(metric.value(sample))).append("\n");
  }
  return text;
}

void MetricsFile::Write(MonitorServices& services, std::string_view executableDirectory,
                        std::string_view gbkPath, const MetricsSample& sample) {
  // An empty path means that no metrics file is wanted, so this is not treated as a failure.
  if (gbkPath.empty()) return;
  const plat::FileError error = plat::PublishFile(plat::GbkToWide(gbkPath), FormatMetrics(sample));
  if (error == plat::FileError::kNone) {
    // A success arms the message again. Writes that fail, fail, succeed and fail give two
    // messages, for the first and the fourth.
    failureReported_ = false;
    return;
  }
  if (failureReported_) return;
  failureReported_ = true;
  const std::string text = Printf("监控指标文件“%s”写入失败（%s），每次检查时将重试！",
                                  EscapeControls(std::string(gbkPath)).c_str(), Reason(error));
  ConsolePrint(services.console, "\r\n%s", text.c_str());
  WriteRunLogLine(services.clock, executableDirectory, text);
}
