/*
 * Takes the prefilter's verdict where it is definite and runs the exact engine's search only
 * otherwise.
 */
#include "monitor/cleaning/prefiltered_matcher.h"

bool PrefilteredMatcher::ContainsAny(std::string_view text) const {
  switch (prefilter_->Check(text)) {
    case LiteralPrefilter::Verdict::kAbsent:
      return false;
    case LiteralPrefilter::Verdict::kPresent:
      return true;
    default:
      return exact_->ContainsAny(text);
  }
}
