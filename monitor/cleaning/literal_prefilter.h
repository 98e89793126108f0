#pragma once
// A first look at a text that says only whether any cleaning pattern occurs in it, through a
// compiled multi-literal matcher (Hyperscan) several times faster than our automaton on the
// clean files that are nearly all a pass meets. Where the matcher is not built in, cannot run
// on this processor or cannot take the list, it gives no verdict and the automaton decides.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class LiteralPrefilter {
 public:
  // The patterns must be non-empty; the compiled form keeps no reference to them.
  LiteralPrefilter(const std::string_view* patterns, size_t count);
  explicit LiteralPrefilter(const std::vector<std::string>& patterns)
      : LiteralPrefilter(std::vector<std::string_view>(patterns.begin(), patterns.end()).data(),
                         patterns.size()) {}
  ~LiteralPrefilter();
  LiteralPrefilter(const LiteralPrefilter&) = delete;
  LiteralPrefilter& operator=(const LiteralPrefilter&) = delete;

  // kNoVerdict also when only the beginning of a long pattern was seen.
  enum class Verdict { kAbsent, kPresent, kNoVerdict };
  // Safe to call from several threads at once: each thread scans with scratch space of its own.
  Verdict Check(std::string_view text) const;
  bool Available() const { return database_ != nullptr; }

 private:
  void* database_ = nullptr;  // the compiled patterns, or null
  std::vector<uint8_t> whole_;  // per literal: 1 where it is a whole pattern, not a beginning
  uint64_t serial_ = 0;       // tells the threads' scratch regions which database they fit
};
