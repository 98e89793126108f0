#include "monitor/run/scan_verb.h"

#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/gbk_text.h"
#include "common/log_text.h"
#include "common/long_path.h"
#include "config/configuration_files.h"
#include "monitor/cleaning/replacement_log.h"
#include "monitor/intake/change_classification.h"
#include "monitor/intake/watched_tree_walk.h"
#include "monitor/run/one_shot_verbs.h"
#include "monitor/run/prefilter_report.h"
#include "monitor/run/scan_pass.h"
#include "monitor/services/clean_commands.h"
#include "monitor/services/console_print.h"
#include "platform/code_page.h"
#include "platform/file_system.h"

namespace {

constexpr uint32_t kRedrawMs = 100;

// Takes the cleaning's own line per file: the pass prints one line per finding instead.
class QuietConsole final : public plat::Console {
 public:
  void Write(std::string_view) override {}
  void WaitForKey() override {}
};

std::string Display(std::u16string_view longPath) {
  std::string display = plat::WideToGbk(longPath);
  RemoveAll(&display, "\\\\?\\");
  return EscapeControls(display);
}

const char* OutcomeText(CleaningOutcome::Result result) {
  switch (result) {
    case CleaningOutcome::Result::kCleaned:
      return "已清除";
    case CleaningOutcome::Result::kReported:
      return "仅报告，文件未修改";
    case CleaningOutcome::Result::kBusy:
      return "文件仍在被其他程序使用或改动，未清除";
    default:
      return "清除失败（备份或写入失败），文件未修改";
  }
}

// The pass on the console: on a terminal one progress line redrawn in place, with the findings
// above it; elsewhere (a pipe, a log, cron's mail) one line per finding and the summary.
class ScanConsole {
 public:
  explicit ScanConsole(MonitorServices& services)
      : services_(services), terminal_(services.console.IsTerminal()),
        startTick_(services.clock.TickCount()) {}

  void Finding(const ScanFile& file, const CleaningOutcome& outcome) {
    ConsolePrint(services_.console, "%s发现 %s：%d 处，%s\r\n", terminal_ ? "\r\x1b[K" : "",
                 Display(file.longPath).c_str(), outcome.found, OutcomeText(outcome.result));
    drawnTick_.reset();
  }

  void Progress(const ScanTally& tally) {
    if (!terminal_) return;
    const uint32_t now = services_.clock.TickCount();
    if (drawnTick_ && now - *drawnTick_ < kRedrawMs) return;
    drawnTick_ = now;
    const double seconds = (now - startTick_) / 1000.0;
    ConsolePrint(services_.console,
                 "\r\x1b[K已扫描 %u/%u 个文件，%.1f MB/秒，发现 %u 个，已清除 %u 个，已用 %.0f 秒",
                 tally.done, tally.total, seconds > 0 ? tally.bytes / 1048576.0 / seconds : 0.0,
                 tally.found, tally.cleaned, seconds);
  }

  void Summary(const ScanTally& tally, const char* heading) {
    const double seconds = (services_.clock.TickCount() - startTick_) / 1000.0;
    ConsolePrint(services_.console,
                 "%s%s：共扫描 %u 个文件，发现 %u 个，已清除 %u 个，仅报告 %u 个，失败 %u 个，"
                 "读取 %.1f MB，用时 %.1f 秒\r\n",
                 terminal_ ? "\r\x1b[K" : "", heading, tally.scanned, tally.found, tally.cleaned,
                 tally.reported, tally.failed, tally.bytes / 1048576.0, seconds);
  }

 private:
  MonitorServices& services_;
  const bool terminal_;
  const uint32_t startTick_;
  std::optional<uint32_t> drawnTick_;
};

// The configuration errors the watching refuses to start with. Empty when it can be scanned.
std::string ConfigurationError(const MonitorConfiguration& config) {
  if (!config.refusedSetting.empty()) return config.refusedSetting;
  if (config.directoryList.empty()) return "未设置需要监控的目录，例如“d:\\home”，程序退出！";
  if (config.scriptTypeList.empty()) {
    return "未设置需要监控的文件类型，例如 .asp / .php / .aspx ...，程序退出！";
  }
  if (config.cleaningPatterns.empty()) return "未设置文件中需要清除的内容，程序退出！";
  return {};
}

// The listed directories in long form, without a closing backslash.
std::vector<std::u16string> ScanRoots(const MonitorConfiguration& config) {
  std::vector<std::u16string> roots;
  for (size_t i = 0; i < kWatchedDirectoryRecords && config.watchedDirectories[i].inUse == 1; ++i) {
    std::u16string root = std::u16string(kLongPathPrefix) + config.watchedDirectories[i].path;
    while (root.size() > kLongPathPrefix.size() + 2 && root.back() == u'\\') root.pop_back();
    roots.push_back(std::move(root));
  }
  return roots;
}

// A listed directory that cannot be opened stops the pass before it starts: a scan that skipped
// a whole site would pass for a clean one.
std::string UnreadableRootText(std::u16string_view root) {
  return "尝试扫描目录“" + Display(root) + "”失败，有可能此目录不存在，或无法读取，请核对！";
}

bool IsReadableDirectory(const std::u16string& root) {
  return plat::FindEntries(root + u"\\*", [](const plat::DirectoryEntry&) { return false; });
}

// A file can come twice only when the paths of two listed directories begin alike: one is the
// other, or lies inside it (or is merely named as if it did, which costs a lookup, not a file).
bool RootsNest(const std::vector<std::u16string>& roots) {
  for (size_t i = 0; i < roots.size(); ++i) {
    for (size_t j = 0; j < roots.size(); ++j) {
      if (i != j && roots[j].starts_with(roots[i])) return true;
    }
  }
  return false;
}

// Every listed script file of the listed directories, in the order of the walk, each once (a
// listed directory may lie inside another). A directory below a listed one that cannot be read
// is added to `unreadable`; a listed one that can no longer be read, to `failures` by its message.
ScanWalk WalkListedFiles(const MonitorConfiguration& config, const std::vector<std::u16string>& roots,
                         const std::atomic<bool>& stop, std::vector<std::u16string>* unreadable,
                         std::vector<std::string>* failures) {
  return [&config, &roots, &stop, unreadable, failures](const std::function<void(ScanFile)>& add) {
    // Remembering every path costs a lookup per file and memory for the whole site: only when
    // a file can come twice.
    const bool nested = RootsNest(roots);
    std::unordered_set<std::u16string> seen;
    for (const std::u16string& root : roots) {
      const bool listed = WalkWatchedFolders(
          config, root, stop,
          [&](std::u16string_view name, const WalkedEntry& entry) {
            // A link among them is refused when it is read, as the cleaning refuses it.
            std::u16string full;
            if (IsListedScriptFile(config, root, name, &full) &&
                (!nested || seen.insert(full).second)) {
              add({std::move(full), entry.size, entry.folder, std::u16string(entry.name)});
            }
          },
          unreadable);
      if (!listed) failures->push_back(UnreadableRootText(root));
    }
  };
}

}  // namespace

int RunScanVerb(MonitorServices& services, MonitorProgram& program) {
  // A stop request before the pass ends the process at once: nothing has been touched yet.
  program.exitCodeAtOnce = kOneShotError;
  std::string irregular;
  if (FindIrregularConfigurationFile(program.executableDirectory, &irregular)) {
    return FailOneShot(services, program, irregular);
  }
  MonitorConfiguration& config = program.config;
  LoadMonitorConfiguration(services.clock, program.executableDirectory, program.settingsPath,
                           &config);
  if (const std::string error = ConfigurationError(config); !error.empty()) {
    return FailOneShot(services, program, error);
  }
  // From here a stop request ends the pass in order: the file being cleaned is finished and the
  // replacement log written.
  program.stopsInOrder = true;
  const std::vector<std::u16string> roots = ScanRoots(config);
  std::vector<std::string> failures;
  for (const std::u16string& root : roots) {
    if (!IsReadableDirectory(root)) failures.push_back(UnreadableRootText(root));
  }
  if (!failures.empty()) {
    program.stopsInOrder = false;
    for (size_t i = 0; i + 1 < failures.size(); ++i) {
      ConsolePrint(services.console, "%s\r\n", failures[i].c_str());
    }
    return FailOneShot(services, program, failures.back());
  }
  ResetReplacementLog(program.replacementLog);

  const CleaningPatterns patterns(std::move(config.cleaningPatterns));
  ReportPrefilterTrust(services, program, false);
  QuietConsole quiet;
  MonitorServices cleaningServices{services.clock, quiet, services.systemLog,
                                   services.countdownSecondMs, nullptr};
  CleaningContext context{program.executableDirectory, config.maxFileSize,
                          config.quietSeconds * 1000, patterns,
                          program.statistics, program.handled,
                          program.events, program.replacementLog, program.retries,
                          config.reportOnly == 1};
  // A file put back by /Restore stays as it is until it changes, in a pass as in the watching.
  RestoredFiles restored(program.executableDirectory);
  context.restored = &restored;
  CleanCommandRunner commands(services, program.executableDirectory, config.onCleanCommand);
  if (commands.IsSet()) context.commands = &commands;
  ScanConsole console(services);
  ScanPassCalls calls;
  calls.finding = [&console](const ScanFile& file, const CleaningOutcome& outcome) {
    console.Finding(file, outcome);
  };
  calls.progress = [&console](const ScanTally& tally) { console.Progress(tally); };
  std::vector<std::u16string> unreadable;
  ScanTally tally = RunScanPass(
      cleaningServices, context,
      WalkListedFiles(config, roots, program.stopRequested, &unreadable, &failures),
      program.stopRequested, calls);
  FlushReplacementLogAtStop(services, program.executableDirectory, program.replacementLog);
  // A pass is not done until the administrator's command has heard of every finding; a stopped
  // one ends what still runs.
  commands.Finish(/*waitForAll=*/!program.stopRequested);
  program.stopsInOrder = false;

  if (program.stopRequested) {
    console.Summary(tally, "扫描已中止");
    return FailOneShot(services, program, "收到退出命令，扫描未完成，已处理的文件已记入替换日志！");
  }
  console.Summary(tally, "扫描完成");
  // A listed directory removed since it was checked.
  for (const std::string& failure : failures) ConsolePrint(services.console, "%s\r\n", failure.c_str());
  if (!unreadable.empty() || !failures.empty()) {
    for (const std::u16string& directory : unreadable) {
      ConsolePrint(services.console, "无法读取目录“%s”，其中的文件未扫描！\r\n",
                   Display(directory).c_str());
    }
    return FailOneShot(services, program,
                       "有 " + std::to_string(unreadable.size() + failures.size()) +
                           " 个目录无法读取，扫描不完整！");
  }
  return tally.found > 0 ? kScanFound : kOneShotDone;
}
