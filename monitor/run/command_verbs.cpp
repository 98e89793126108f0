/*
 * Maps a command-line argument to a verb by searching one constant table. MonitorVerbs hands out
 * the same table, so the spellings a caller lists are the ones FindMonitorVerb accepts.
 */
#include "monitor/run/command_verbs.h"

#include <array>

#include "common/gbk_text.h"

namespace {

constexpr std::array kVerbs = {
    VerbEntry{MonitorVerb::kWatch, "/FileRep", "", 0, 0, "开始监控，直到 Running=0 或收到结束信号"},
    VerbEntry{MonitorVerb::kScan, "/Scan", "", 0, 0,
              "把被监控目录中所有列出的脚本文件清除一遍（或仅报告）后退出"},
    VerbEntry{MonitorVerb::kRestore, "/Restore", "<路径> [YYYY-MM-DD]", 1, 2,
              "把文件那天（默认最新）的备份放回原处，当前内容先备份"},
    VerbEntry{MonitorVerb::kBackups, "/Backups", "<路径>", 1, 1, "列出文件的每个日期的备份"},
    VerbEntry{MonitorVerb::kSetLists, "/SetLists", "<目录> <脚本> <内容>", 3, 3,
              "从三个文本文件写入三个列表和 RepFileChkVal，检查与控制面板相同"},
    VerbEntry{MonitorVerb::kShowUsage, "--help, -h, /?", "", 0, 0, "显示本说明后退出"},
    VerbEntry{MonitorVerb::kShowVersion, "--version", "", 0, 0, "显示版本和源代码修订号后退出"},
};

// Must equal the text that joins the spellings in kVerbs, blank included, or the later spellings
// would not be cut out whole.
constexpr std::string_view kSpellingSeparator = ", ";

}  // namespace

std::span<const VerbEntry> MonitorVerbs() { return kVerbs; }

std::optional<MonitorVerb> FindMonitorVerb(std::string_view argument) {
  for (const VerbEntry& entry : kVerbs) {
    std::string_view rest = entry.spellings;
    // "--help, -h, /?" is cut at index 6, then "-h, /?" at 2; the last piece has no separator, so
    // `end` is npos and substr takes all that is left.
    while (!rest.empty()) {
      size_t end = rest.find(kSpellingSeparator);
      if (EqualsIgnoreAsciiCase(argument, rest.substr(0, end))) return entry.verb;
      rest = end == std::string_view::npos ? std::string_view()
                                           : rest.substr(end + kSpellingSeparator.size());
    }
  }
  return std::nullopt;
}

// A verb added to the enum does not count as one-shot until it is named here.
bool IsOneShotVerb(MonitorVerb verb) {
  return verb == MonitorVerb::kScan || verb == MonitorVerb::kRestore ||
         verb == MonitorVerb::kBackups || verb == MonitorVerb::kSetLists;
}
