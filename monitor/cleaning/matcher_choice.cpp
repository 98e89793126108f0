#include "monitor/cleaning/matcher_choice.h"

#include <string_view>
#include <vector>

#include "monitor/cleaning/chain_automaton.h"
#include "monitor/cleaning/literal_prefilter.h"
#include "monitor/cleaning/prefilter_self_check.h"
#include "monitor/cleaning/prefiltered_matcher.h"

namespace {

std::vector<std::string_view> Views(const PatternList& patterns) {
  return std::vector<std::string_view>(patterns.begin(), patterns.end());
}

std::unique_ptr<const PatternMatcher> ChooseAutomaton(const PatternList& patterns,
                                                      uint32_t denseRows, AutomatonChoice choice) {
  if (choice == AutomatonChoice::kBySize) {
    choice = patterns.Bytes() >= kChainAutomatonBytes ? AutomatonChoice::kChains
                                                      : AutomatonChoice::kStates;
  }
  // Its state names are the list's byte offsets, below 2^31.
  if (choice == AutomatonChoice::kChains && patterns.Bytes() < (size_t{1} << 31)) {
    return std::make_unique<ChainAutomaton>(patterns.data(), patterns.Bytes(), Views(patterns));
  }
  return std::make_unique<PatternAutomaton>(Views(patterns), denseRows);
}

}  // namespace

std::unique_ptr<const PatternMatcher> ChooseMatcher(const PatternList& patterns,
                                                    uint32_t denseRows, AutomatonChoice choice) {
  // Compiled before the automaton is built, so that the compiler's working memory and the
  // building's never add up. A library that missed a case of the battery on this processor
  // gives no verdict at all.
  auto prefilter = std::make_unique<const LiteralPrefilter>(
      Views(patterns).data(),
      CheckedPrefilterTrust() == PrefilterTrust::kMissed ? 0 : patterns.size());
  std::unique_ptr<const PatternMatcher> automaton = ChooseAutomaton(patterns, denseRows, choice);
  if (!prefilter->Available()) return automaton;
  return std::make_unique<const PrefilteredMatcher>(std::move(prefilter), std::move(automaton));
}
