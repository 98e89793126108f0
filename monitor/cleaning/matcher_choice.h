#pragma once
// Which engine a list of cleaning patterns gets, chosen once when the list is loaded.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/pattern_list.h"
#include "monitor/cleaning/pattern_automaton.h"
#include "monitor/cleaning/pattern_matcher.h"

// PatternAutomaton (fastest, about 7 bytes a byte of unshared text) below kChainAutomatonBytes
// of patterns, ChainAutomaton (a few bits a byte) from there on.
enum class AutomatonChoice { kBySize, kStates, kChains };
inline constexpr size_t kChainAutomatonBytes = size_t{8} << 20;

// The automaton over the non-empty `patterns`, behind the prefilter wherever the prefilter's
// library is built in, passed its battery on this processor and takes the list. The patterns
// must stay as they are for as long as the engine does.
std::unique_ptr<const PatternMatcher> ChooseMatcher(
    const PatternList& patterns, uint32_t denseRows = PatternAutomaton::kDefaultDenseRows,
    AutomatonChoice choice = AutomatonChoice::kBySize);
