// The automaton for long lists against the one of a state per byte: the same occurrences, the
// same leftmost-longest matches, the same removals by the stack pass, on lists where failure
// targets lie deep (runs and periods), where they are shallow (unshared random text) and where
// patterns repeat and nest; and every engine behind PatternMatcher against a plain search.
#include "monitor/cleaning/chain_automaton.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/pattern_list.h"
#include "monitor/cleaning/matcher_choice.h"
#include "monitor/cleaning/pattern_automaton.h"
#include "monitor/cleaning/pattern_matcher.h"
#include "monitor/cleaning/pattern_removal.h"

namespace {

using namespace std::string_literals;

// Matches one after another as a removal of spans would take them: each search begins where the
// last match ended.
std::vector<PatternMatch> SpansFound(const PatternMatcher& matcher, std::string_view text) {
  std::vector<PatternMatch> spans;
  for (size_t from = 0;;) {
    const std::optional<PatternMatch> match = matcher.FindLeftmostLongest(text, from);
    if (!match) return spans;
    spans.push_back(*match);
    from = match->begin + match->length;
  }
}

// Both automata over one list, compared on each text: whether any pattern occurs, which ones
// do, and the stack pass; and CleaningPatterns with each.
void ExpectSameAutomata(const std::vector<std::string>& list,
                        const std::vector<std::string>& texts) {
  PatternList buffer;
  for (const std::string& p : list) buffer.Append(p);
  std::vector<std::string_view> views(buffer.begin(), buffer.end());
  const ChainAutomaton chains(buffer.data(), buffer.Bytes(), views);
  const PatternAutomaton states(views);
  const CleaningPatterns cleanChains(list, PatternAutomaton::kDefaultDenseRows,
                                     AutomatonChoice::kChains);
  const CleaningPatterns cleanStates(list, PatternAutomaton::kDefaultDenseRows,
                                     AutomatonChoice::kStates);
  ASSERT_EQ(chains.HasPatterns(), states.HasPatterns());
  ASSERT_EQ(chains.TerminalCount(), states.TerminalCount());
  ASSERT_EQ(chains.MaxLength(), states.MaxLength());
  for (size_t i = 0; i < list.size(); ++i) {
    for (size_t j = 0; j < list.size(); ++j) {
      ASSERT_EQ(chains.TerminalOf(i) == chains.TerminalOf(j),
                states.TerminalOf(i) == states.TerminalOf(j))
          << i << " " << j;
    }
  }
  for (const std::string& text : texts) {
    SCOPED_TRACE("text of " + std::to_string(text.size()) + " bytes");
    ASSERT_EQ(chains.ContainsAny(text), states.ContainsAny(text));
    std::vector<uint8_t> byChains, byStates;
    chains.MarkPresent(text, &byChains);
    states.MarkPresent(text, &byStates);
    for (size_t i = 0; i < list.size(); ++i) {
      if (list[i].empty()) continue;
      ASSERT_EQ(byChains[chains.TerminalOf(i)], byStates[states.TerminalOf(i)]) << "pattern " << i;
    }
    const std::vector<PatternMatch> spansByChains = SpansFound(chains, text);
    const std::vector<PatternMatch> spansByStates = SpansFound(states, text);
    ASSERT_EQ(spansByChains.size(), spansByStates.size());
    for (size_t k = 0; k < spansByChains.size(); ++k) {
      ASSERT_EQ(spansByChains[k].begin, spansByStates[k].begin) << "span " << k;
      ASSERT_EQ(spansByChains[k].length, spansByStates[k].length) << "span " << k;
    }
    std::string stackedChains = text, stackedStates = text;
    ASSERT_EQ(chains.RemoveByStack(&stackedChains), states.RemoveByStack(&stackedStates));
    ASSERT_TRUE(stackedChains == stackedStates);
    std::string cleanedChains = text, cleanedStates = text;
    ASSERT_EQ(cleanChains.Clean(&cleanedChains), cleanStates.Clean(&cleanedStates));
    ASSERT_TRUE(cleanedChains == cleanedStates);
  }
}

// Few distinct bytes (a GBK lead and trail byte and a zero among them): patterns share, nest,
// repeat and overlap, and removals join them.
TEST(ChainAutomaton, SameAsTheStateAutomatonOnShortOverlappingLists) {
  const std::string alphabet = "ab\xC4\x41\0"s;
  std::mt19937 random(7);
  const auto pick = [&](size_t lo, size_t hi) { return lo + random() % (hi - lo + 1); };
  const auto word = [&](size_t length) {
    std::string w;
    for (size_t i = 0; i < length; ++i) w += alphabet[pick(0, alphabet.size() - 1)];
    return w;
  };
  for (int round = 0; round < 3000; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<std::string> list(pick(1, 12));
    for (std::string& p : list) p = word(pick(round % 40 == 0 ? 0 : 1, 9));
    std::vector<std::string> texts;
    for (int t = 0; t < 4; ++t) texts.push_back(word(pick(0, 120)));
    ExpectSameAutomata(list, texts);
  }
}

// Runs and periods hundreds of bytes long: failure targets far deeper than the last three
// bytes reach, chains of them, and a stack pass that restores deep states.
TEST(ChainAutomaton, SameAsTheStateAutomatonWhereFailureTargetsLieDeep) {
  std::mt19937 random(11);
  std::vector<std::string> list;
  for (const std::string period : {"a", "ab", "abc", "aab", "ba"}) {
    for (size_t length : {5u, 37u, 300u}) {
      std::string p;
      while (p.size() < length) p += period;
      list.push_back(p.substr(0, length));
      list.push_back(p.substr(0, length) + "!");
      list.push_back("x" + p.substr(0, length - 1));
    }
  }
  std::vector<std::string> texts;
  for (int t = 0; t < 40; ++t) {
    std::string text;
    while (text.size() < 3000) {
      const std::string& p = list[random() % list.size()];
      const size_t cut = random() % (p.size() + 1);
      text += p.substr(0, cut);
      if (random() % 3 == 0) text += list[random() % list.size()];
      text += p.substr(cut);
      text += "ab!xa"[random() % 5];
    }
    texts.push_back(text);
  }
  ExpectSameAutomata(list, texts);
}

// Unshared random text, as in a long list of injection strings: nearly every state lies on a
// chain and fails to what its last bytes give. Texts hold patterns, pieces of them and patterns
// put inside others.
TEST(ChainAutomaton, SameAsTheStateAutomatonOnALongUnsharedList) {
  std::mt19937 random(13);
  std::vector<std::string> list(20000);
  for (std::string& p : list) {
    p.resize(20 + random() % 100);
    for (char& c : p) c = static_cast<char>(0x21 + random() % 94);
  }
  list.push_back(list[5]);                    // a duplicate
  list.push_back(list[6].substr(0, 30));      // a beginning of another
  list.push_back(list[7].substr(10) + "~~");  // an end of another, and more
  std::vector<std::string> texts;
  for (int t = 0; t < 20; ++t) {
    std::string text;
    while (text.size() < 20000) {
      const std::string& p = list[random() % list.size()];
      switch (random() % 4) {
        case 0:
          text += p;
          break;
        case 1:
          text += p.substr(0, random() % p.size());
          break;
        case 2: {
          const size_t cut = random() % p.size();
          text += p.substr(0, cut) + list[random() % list.size()] + p.substr(cut);
          break;
        }
        default:
          for (int i = 0; i < 50; ++i) text += static_cast<char>(0x21 + random() % 94);
      }
    }
    texts.push_back(text);
  }
  ExpectSameAutomata(list, texts);
}

// The leftmost-longest match from every position of a text, as a plain search finds it: the
// first place where any pattern begins, and the longest pattern there. Its terminal is that of
// a pattern with its bytes.
std::optional<std::pair<size_t, size_t>> PlainLeftmostLongest(const std::vector<std::string>& list,
                                                              std::string_view text, size_t from) {
  for (size_t begin = from; begin < text.size(); ++begin) {
    size_t longest = 0;
    for (const std::string& p : list) {
      if (!p.empty() && p.size() > longest && text.substr(begin).starts_with(p)) longest = p.size();
    }
    if (longest != 0) return std::pair{begin, longest};
  }
  return std::nullopt;
}

TEST(PatternMatcher, EveryEngineFindsTheLeftmostLongestMatchAsAPlainSearchDoes) {
  const std::string alphabet = "ab\xC4\x41\0"s;
  std::mt19937 random(17);
  const auto pick = [&](size_t lo, size_t hi) { return lo + random() % (hi - lo + 1); };
  const auto word = [&](size_t length) {
    std::string w;
    for (size_t i = 0; i < length; ++i) w += alphabet[pick(0, alphabet.size() - 1)];
    return w;
  };
  for (int round = 0; round < 1500; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<std::string> list(pick(1, 10));
    for (std::string& p : list) p = word(pick(round % 30 == 0 ? 0 : 1, 8));
    PatternList buffer;
    for (const std::string& p : list) buffer.Append(p);
    const std::vector<std::string_view> views(buffer.begin(), buffer.end());
    PatternList applied;
    for (const std::string& p : list) {
      if (!p.empty()) applied.Append(p);
    }
    // Both automata alone, with full rows and with the root's only, and as the cleaning
    // chooses them (the prefilter in front where it is built in).
    std::vector<std::unique_ptr<const PatternMatcher>> engines;
    engines.push_back(std::make_unique<PatternAutomaton>(views));
    engines.push_back(std::make_unique<PatternAutomaton>(views, 1));
    engines.push_back(std::make_unique<ChainAutomaton>(buffer.data(), buffer.Bytes(), views));
    engines.push_back(ChooseMatcher(applied, 256, AutomatonChoice::kStates));
    engines.push_back(ChooseMatcher(applied, 256, AutomatonChoice::kChains));
    const std::string text = word(pick(0, 80));
    for (size_t e = 0; e < engines.size(); ++e) {
      const PatternMatcher& engine = *engines[e];
      // The first three take the whole list, the others only its non-empty patterns.
      const std::vector<std::string> taken = [&] {
        if (e < 3) return list;
        return std::vector<std::string>(applied.begin(), applied.end());
      }();
      for (size_t from = 0; from <= text.size(); ++from) {
        const auto expected = PlainLeftmostLongest(taken, text, from);
        const std::optional<PatternMatch> found = engine.FindLeftmostLongest(text, from);
        ASSERT_EQ(found.has_value(), expected.has_value()) << "engine " << e << " from " << from;
        if (!found) continue;
        ASSERT_EQ(found->begin, expected->first) << "engine " << e << " from " << from;
        ASSERT_EQ(found->length, expected->second) << "engine " << e << " from " << from;
        const std::string_view bytes = std::string_view(text).substr(found->begin, found->length);
        size_t same = 0;
        while (taken[same] != bytes) ++same;
        ASSERT_EQ(found->terminal, engine.Terminals()[same]) << "engine " << e << " from " << from;
      }
    }
  }
}

}  // namespace
