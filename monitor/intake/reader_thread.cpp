/*
 * Waits on the change port, turns each finished directory read into classified changes or a noted
 * loss, and then arms the next read into the same buffer. The two times in a watch record,
 * `armedAt` and `lastComplete`, tell the recovery how far back a loss can reach, so handling,
 * stamping and re-arming must keep their order. The other functions put failures on the console
 * and in the logs.
 */
#include "monitor/intake/reader_thread.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include "common/event_log.h"
#include "common/exe_directory.h"
#include "common/log_text.h"
#include "monitor/intake/notify_records.h"
#include "monitor/services/console_print.h"
#include "monitor/services/journal_records.h"
#include "monitor/services/run_log.h"
#include "platform/code_page.h"

namespace {

// The name buffer, taken once when the thread starts: 65,536 UTF-16 units (128 KiB), far more
// than the longest file name, so every name copied into it ends in a zero.
constexpr size_t kNameBufferUnits = 65536;

// The label and `exists` are handed to classification as they are; `gate` points to a
// configuration member, so the switch is read anew for each change.
struct ActionRule {
  const char* label;
  int exists;
  int32_t MonitorConfiguration::*gate;
};

// Each kind of change is handed on only when its switch is 1.
const ActionRule* RuleFor(uint32_t action) {
  static const ActionRule kRules[] = {
      {"新建", 1, &MonitorConfiguration::chkfileadd},
      {"删除", 0, &MonitorConfiguration::chkfileremove},
      {"修改", 1, &MonitorConfiguration::chkfilemodify},
      {"更名（原文件名）", 0, &MonitorConfiguration::chkfilerennameold},
      {"更名（新文件名）", 1, &MonitorConfiguration::chkfilerennamenew},
  };
  // Actions count from 1 and rows from 0: action 3 takes row 2, the modification. Other numbers
  // give null, which the caller skips.
  return action >= 1 && action <= 5 ? &kRules[action - 1] : nullptr;
}

void RequestStopForMemory(MonitorServices& services, ReaderContext& context) {
  ConsolePrint(services.console, "\r\n申请内存失败，程序退出！");
  ReportMemoryFailure(services.systemLog);
  WriteRunLogLine(services.clock, context.executableDirectory,
                  "申请内存失败，程序退出！请再次尝试启动文件监控程序，若有疑问或问题请联系我们的客服"
                  "人员，我们将热诚为您服务！");
  // Set last, so the messages are out before the orderly stop can begin. This only asks for the
  // stop; the caller still has to return.
  context.stopRequested = true;
}

}  // namespace

void ReportLostChangesIfDue(MonitorServices& services, std::string_view executableDirectory,
                            OverflowRecovery& recovery) {
  uint32_t losses = 0;
  // Losses kept quiet by the interval are not forgotten: the count is cumulative, so the next
  // report includes them.
  if (!recovery.TakeLossReport(&losses)) return;
  char text[512];
  std::snprintf(text, sizeof text,
                "系统的文件改动队列溢出（累计 %u 次），部分文件改动未能收到：改动时间在此之前不久及之后的"
                "脚本文件将被重新检查并排队清除！",
                losses);
  ConsolePrint(services.console, "\r\n%s", text);
  journal::RecordRunEvent(services, executableDirectory, "overflow", journal::kWarning, text,
                          kEventChangesLost);
  WriteRunLogLine(services.clock, executableDirectory, text);
}

void ReportRefusedDirectories(MonitorServices& services, std::string_view executableDirectory,
                              plat::DirectoryWatch& watch) {
  std::vector<std::u16string> refused = watch.TakeRefusedDirectories();
  if (refused.empty()) return;
  char text[1024];
  // Only the first directory is named, with the total beside it, which keeps the message short
  // however many were refused. Control characters in the name are escaped before it reaches the
  // console and logs.
  std::snprintf(text, sizeof text,
                "目录“%s”等 %zu 个目录未能监控：系统允许的目录监控数量已用完，请调大内核设置 "
                "fs.inotify.max_user_watches（例如 sysctl -w fs.inotify.max_user_watches=1048576）"
                "后重新启动监控程序！其余目录继续监控。",
                EscapeControls(plat::WideToGbk(refused.front())).c_str(), refused.size());
  ConsolePrint(services.console, "\r\n%s", text);
  journal::RecordRunEvent(services, executableDirectory, "watch_refused", journal::kError, text,
                          kEventStartupFailure);
  WriteRunLogLine(services.clock, executableDirectory, text);
}

void ReaderThread(MonitorServices& services, ReaderContext& context, plat::ChangePort& port) {
  // The non-throwing form gives null on failure, so running out of memory here becomes an orderly
  // stop instead of an exception leaving the thread.
  std::unique_ptr<char16_t[]> nameBuffer(new (std::nothrow) char16_t[kNameBufferUnits]);
  if (!nameBuffer) {
    RequestStopForMemory(services, context);
    return;
  }
  for (;;) {
    const plat::Completion packet = port.GetQueuedCompletion();
    if (packet.key == nullptr) return;
    // Every watch is bound with its own record as its key.
    WatchRecord& record = static_cast<WatchRecord&>(*packet.key);
    const uint32_t bytes = packet.bytes;
    if (bytes != 0) {
      WalkNotifyRecords(record.buffer, bytes, [&](uint32_t action, std::u16string_view name) {
        const ActionRule* rule = RuleFor(action);
        // Returning leaves only this record; the walk goes on with the next one.
        if (rule == nullptr || context.intake.config.*(rule->gate) != 1) return;
        std::fill_n(nameBuffer.get(), kNameBufferUnits, u'\0');
        // One unit is kept back for the closing zero, so a longer name would be cut to 65,535
        // units.
        size_t units = std::min(name.size(), kNameBufferUnits - 1);
        std::copy_n(name.data(), units, nameBuffer.get());
        try {
          int result = ClassifyChangeEvent(context.intake, record.path,
                                           std::u16string_view(nameBuffer.get(), units),
                                           rule->label, rule->exists);
          if (result == 2) {
            const int64_t now = services.clock.Now();
            std::lock_guard<std::mutex> hold(context.intake.statistics.lock);
            context.intake.statistics.lastChangeSeconds = now;
          }
          if (services.trace) {
            services.trace(std::to_string(result) + "\t" + rule->label + "\t" +
                           plat::WideToGbk(name));
          }
        } catch (...) {
          // One change that cannot be classified must not end the watching.
        }
      });
      // Changes are known to be seen only up to the arming of the read that just completed, not up
      // to now. Armed at 100 and handled at 130, it sets 100; a loss in the next read is then
      // looked for from 95, after the margin.
      record.lastComplete = record.armedAt;
    } else {
      // `lastComplete` is left alone here, so another loss before the next good packet reaches
      // back to the same moment.
      context.recovery.NoteLost(record.lastComplete);
      {
        std::lock_guard<std::mutex> hold(context.intake.statistics.lock);
        ++context.intake.statistics.overflows;
      }
      ReportLostChangesIfDue(services, context.executableDirectory, context.recovery);
    }
    // Taken before the read is armed: a later time could claim changes as seen that fell between
    // the two steps.
    record.armedAt = services.clock.Now();
    // Must follow the walk, since the new read is given the buffer the walk takes its records
    // from.
    port.ReadChanges(*record.handle, record.buffer, plat::kNotifyBufferBytes);
    ReportRefusedDirectories(services, context.executableDirectory, *record.handle);
  }
}
