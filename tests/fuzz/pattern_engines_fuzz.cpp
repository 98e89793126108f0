// The cleaning's engines against each other and a plain search: the prefilter's verdicts, the
// state automaton and the chain automaton agree on whether a pattern occurs and on the
// leftmost-longest match, and the two cleanings give byte-identical results that hold no
// pattern and equal the list-order pass wherever that pass alone leaves the text clean.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "monitor/cleaning/literal_prefilter.h"
#include "monitor/cleaning/pattern_automaton.h"
#include "monitor/cleaning/pattern_matcher.h"
#include "monitor/cleaning/pattern_removal.h"

namespace {

bool Occurs(const std::vector<std::string>& patterns, std::string_view text) {
  for (const std::string& p : patterns) {
    if (text.find(p) != std::string_view::npos) return true;
  }
  return false;
}

// The first place at or after `from` where a pattern begins, and the longest one there.
std::optional<std::pair<size_t, size_t>> LeftmostLongest(const std::vector<std::string>& patterns,
                                                         std::string_view text, size_t from) {
  for (size_t begin = from; begin < text.size(); ++begin) {
    size_t longest = 0;
    for (const std::string& p : patterns) {
      if (p.size() > longest && text.substr(begin).starts_with(p)) longest = p.size();
    }
    if (longest != 0) return std::pair{begin, longest};
  }
  return std::nullopt;
}

// The engine's match is the plain one, with the terminal of a pattern of its bytes.
bool SameMatch(const PatternMatcher& engine, const std::vector<std::string>& patterns,
               std::string_view text, size_t from) {
  const auto expected = LeftmostLongest(patterns, text, from);
  const std::optional<PatternMatch> found = engine.FindLeftmostLongest(text, from);
  if (!found || !expected) return found.has_value() == expected.has_value();
  if (found->begin != expected->first || found->length != expected->second) return false;
  for (size_t i = 0; i < patterns.size(); ++i) {
    if (patterns[i] == text.substr(found->begin, found->length)) {
      return found->terminal == engine.Terminals()[i];
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const size_t alignment = input.ConsumeIntegralInRange<size_t>(0, 63);
  // Fewer full rows take the automaton's sparse paths, which must give the same answers.
  const uint32_t denseRows = input.ConsumeIntegralInRange<uint32_t>(1, 256);
  std::vector<std::string> patterns(input.ConsumeIntegralInRange<size_t>(1, 12));
  for (std::string& p : patterns) {
    p = input.ConsumeRandomLengthString(48);
    if (p.empty()) p = "a";
  }
  const std::string text = input.ConsumeRemainingBytesAsString();
  const bool occurs = Occurs(patterns, text);

  // The text at the alignment asked for, as the prefilter's vector code may meet it.
  static char* const buffer = static_cast<char*>(std::aligned_alloc(64, 64 + 8192));
  if (text.size() > 8192) return 0;
  std::memcpy(buffer + alignment, text.data(), text.size());
  const std::string_view placed(buffer + alignment, text.size());

  const std::vector<std::string_view> views(patterns.begin(), patterns.end());
  const LiteralPrefilter prefilter(views.data(), views.size());
  const LiteralPrefilter::Verdict verdict = prefilter.Check(placed);
  if (verdict == LiteralPrefilter::Verdict::kAbsent && occurs) std::abort();
  if (verdict == LiteralPrefilter::Verdict::kPresent && !occurs) std::abort();
  if (PatternAutomaton(views, denseRows).ContainsAny(placed) != occurs) std::abort();

  const CleaningPatterns states(patterns, denseRows, AutomatonChoice::kStates);
  const CleaningPatterns chains(patterns, denseRows, AutomatonChoice::kChains);
  if (states.ContainsAny(placed) != occurs || chains.ContainsAny(placed) != occurs) std::abort();
  // From the start, and from a place the alignment picks (no input of its own, so that the
  // committed seeds keep their meaning). Every pattern here is applied, so the engines' terminals
  // are in the list's order.
  for (const size_t from : {size_t{0}, text.size() * alignment / 63}) {
    if (!SameMatch(states.Matcher(), patterns, placed, from)) std::abort();
    if (!SameMatch(chains.Matcher(), patterns, placed, from)) std::abort();
  }

  std::string byStates = text, byChains = text;
  const int32_t removedByStates = states.Clean(&byStates);
  const int32_t removedByChains = chains.Clean(&byChains);
  if (byStates != byChains || removedByStates != removedByChains) std::abort();
  if (Occurs(patterns, byStates)) std::abort();
  if (!occurs && (removedByStates != 0 || byStates != text)) std::abort();

  std::string listOrder = text;
  int32_t removedInOrder = 0;
  for (const std::string& p : patterns) removedInOrder += RemoveAllOccurrences(&listOrder, p);
  if (!Occurs(patterns, listOrder) &&
      (listOrder != byStates || removedInOrder != removedByStates)) {
    std::abort();
  }
  return 0;
}
