#include "monitor/run/command_verbs.h"

#include <array>

#include "common/gbk_text.h"

namespace {

constexpr std::array kVerbs = {
    VerbEntry{MonitorVerb::kWatch, "/FileRep", "开始监控，直到 Running=0 或收到结束信号"},
    VerbEntry{MonitorVerb::kShowUsage, "--help, -h, /?", "显示本说明后退出"},
    VerbEntry{MonitorVerb::kShowVersion, "--version", "显示版本和源代码修订号后退出"},
};

constexpr std::string_view kSpellingSeparator = ", ";

}  // namespace

std::span<const VerbEntry> MonitorVerbs() { return kVerbs; }

std::optional<MonitorVerb> FindMonitorVerb(std::string_view argument) {
  for (const VerbEntry& entry : kVerbs) {
    std::string_view rest = entry.spellings;
    while (!rest.empty()) {
      size_t end = rest.find(kSpellingSeparator);
      if (EqualsIgnoreAsciiCase(argument, rest.substr(0, end))) return entry.verb;
      rest = end == std::string_view::npos ? std::string_view()
                                           : rest.substr(end + kSpellingSeparator.size());
    }
  }
  return std::nullopt;
}
