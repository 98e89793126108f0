#pragma once
#include <optional>
#include <span>
#include <string_view>

// The one argument the Monitor is started with. Every spelling is matched case-blind, as the
// original matched "/FileRep".
enum class MonitorVerb { kWatch, kShowUsage, kShowVersion };

struct VerbEntry {
  MonitorVerb verb;
  std::string_view spellings;    // the accepted spellings, joined by ", " as the usage lists them
  std::string_view description;  // GBK
};

// Every verb in the order the usage lists them.
std::span<const VerbEntry> MonitorVerbs();
// The verb `argument` spells, or nothing for an unknown argument.
std::optional<MonitorVerb> FindMonitorVerb(std::string_view argument);
