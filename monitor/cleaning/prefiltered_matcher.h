#pragma once
// The prefilter in front of an exact engine: whether a text holds any pattern is the prefilter's
// verdict where it gives one (nearly every clean file), the engine's where it gives none; every
// other question goes to the engine.
#include <memory>

#include "monitor/cleaning/literal_prefilter.h"
#include "monitor/cleaning/pattern_matcher.h"

class PrefilteredMatcher final : public PatternMatcher {
 public:
  // The prefilter covers the engine's patterns and is Available().
  PrefilteredMatcher(std::unique_ptr<const LiteralPrefilter> prefilter,
                     std::unique_ptr<const PatternMatcher> exact)
      : prefilter_(std::move(prefilter)), exact_(std::move(exact)) {}

  std::span<const uint32_t> Terminals() const override { return exact_->Terminals(); }
  size_t TerminalCount() const override { return exact_->TerminalCount(); }
  uint32_t MaxLength() const override { return exact_->MaxLength(); }
  bool ContainsAny(std::string_view text) const override;
  void MarkPresent(std::string_view text, std::vector<uint8_t>* present) const override {
    exact_->MarkPresent(text, present);
  }
  std::optional<PatternMatch> FindLeftmostLongest(std::string_view text,
                                                  size_t from) const override {
    return exact_->FindLeftmostLongest(text, from);
  }
  int32_t RemoveByStack(std::string* text) const override { return exact_->RemoveByStack(text); }

 private:
  std::unique_ptr<const LiteralPrefilter> prefilter_;
  std::unique_ptr<const PatternMatcher> exact_;
};
