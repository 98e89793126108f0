// Builds without Hyperscan (a processor or system it does not support): the automaton decides.
#include "monitor/cleaning/literal_prefilter.h"

LiteralPrefilter::LiteralPrefilter(const std::string_view*, size_t) {}
LiteralPrefilter::~LiteralPrefilter() = default;

LiteralPrefilter::Verdict LiteralPrefilter::Check(std::string_view) const {
  return Verdict::kNoVerdict;
}
