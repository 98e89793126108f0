/*
 * Builds one warning text around the missed battery case and gives the same text to all three
 * outputs.
 */
#include "monitor/run/prefilter_report.h"

#include <string>

#include "monitor/cleaning/prefilter_self_check.h"
#include "monitor/services/console_print.h"
#include "monitor/services/journal_records.h"
#include "monitor/services/run_log.h"

void ReportPrefilterTrust(MonitorServices& services, const MonitorProgram& program,
                          bool newLineFirst) {
  // Any result but a miss ends here, so the battery's text is fetched only after one.
  if (CheckedPrefilterTrust() != PrefilterTrust::kMissed) return;
  const std::string message =
      "快速预筛选库在本机自检时漏报了匹配（" + PrefilterBatteryMiss() +
      "），本次运行已停用预筛选，每个文件都由完整匹配检查。";
  // Passed as an argument, so a percent sign in it is not taken for a format.
  ConsolePrint(services.console, newLineFirst ? "\r\n%s" : "%s\r\n", message.c_str());
  WriteRunLogLine(services.clock, program.executableDirectory, message);
  journal::RecordRunEvent(services, program.executableDirectory, "prefilter_off",
                          journal::kWarning, message);
}
