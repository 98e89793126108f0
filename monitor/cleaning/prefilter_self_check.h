#pragma once
// The prefilter's library is checked on this processor before any verdict of it is used: a
// vectorised matcher that misses a literal at some buffer alignment or tail length would have a
// pass report infected files as clean. The check runs once per process.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "monitor/cleaning/literal_prefilter.h"

// The battery's pattern lists: shapes that vectorised matchers have missed (a short literal
// ending just past a 64-byte block, one literal the prefix of another, a literal longer than
// the prefilter's window) and a mixed list.
const std::vector<std::vector<std::string>>& PrefilterBatteryLists();

// Runs every battery case through `check` (list index, text at some alignment) and compares it
// with a plain search: "absent" where a pattern occurs, or "present" where none does, is a
// miss. Returns the number of cases run; `*miss` names the first miss, empty when none.
size_t RunPrefilterBattery(
    const std::function<LiteralPrefilter::Verdict(size_t list, std::string_view text)>& check,
    std::string* miss);

enum class PrefilterTrust { kAgrees, kMissed, kNotBuiltIn };
// The battery over the built-in library, run at the first call; later calls give its result.
PrefilterTrust CheckedPrefilterTrust();
// The first miss of that run, for the reports (empty unless kMissed).
const std::string& PrefilterBatteryMiss();
