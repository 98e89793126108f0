// The cleaning's engines against each other and a plain search: the prefilter's verdicts, the
// state automaton and the chain automaton agree on whether a pattern occurs, and the two
// cleanings give byte-identical results that hold no pattern and equal the list-order pass
// wherever that pass alone leaves the text clean.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "monitor/cleaning/literal_prefilter.h"
#include "monitor/cleaning/pattern_automaton.h"
#include "monitor/cleaning/pattern_removal.h"

namespace {

bool Occurs(const std::vector<std::string>& patterns, std::string_view text) {
  for (const std::string& p : patterns) {
    if (text.find(p) != std::string_view::npos) return true;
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

  std::string byStates = text, byChains = text;
  const int32_t removedByStates = states.Clean(&byStates);
  const int32_t removedByChains = chains.Clean(&byChains);
  if (byStates != byChains || removedByStates != removedByChains) std::abort();
  if (Occurs(patterns, byStates)) std::abort();
  if (!occurs && (removedByStates != 0 || byStates != text)) std::abort();

  std::string listOrder = text;
  int32_t removedInOrder = 0;
  for (const std::string& p : patterns) removedInOrder += RemoveAllOccurrences(&listOrder, p);
  if (!Occurs(patterns, listOrder) && (listOrder != byStates || removedInOrder != removedByStates)) {
    std::abort();
  }
  return 0;
}
