#pragma once
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

// The verb the Monitor is started with (its first argument). Every spelling is matched
// case-blind, as the original matched "/FileRep".
enum class MonitorVerb { kWatch, kScan, kRestore, kBackups, kSetLists, kShowUsage, kShowVersion };

struct VerbEntry {
  MonitorVerb verb;
  std::string_view spellings;    // the accepted spellings, joined by ", " as the usage lists them
  std::string_view operands;     // what follows the verb, as the usage shows it
  size_t minOperands, maxOperands;
  std::string_view description;  // GBK
};

// Every verb in the order the usage lists them.
std::span<const VerbEntry> MonitorVerbs();
// The verb `argument` spells, or nothing for an unknown argument.
std::optional<MonitorVerb> FindMonitorVerb(std::string_view argument);
// The verbs that do one job and end, without the closing prompt or the countdown.
bool IsOneShotVerb(MonitorVerb verb);
