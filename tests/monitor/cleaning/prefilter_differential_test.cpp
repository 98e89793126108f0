// The prefilter against the plain path on this machine's own processor: every verdict it gives
// at every buffer alignment (0 to 63) and every tail length after a pattern (0 to 127) must
// agree with the automaton, for lists of 2 to 10,000 patterns of many lengths. One
// disagreement fails; the start-up battery must also pass here and must catch a lying matcher.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "monitor/cleaning/literal_prefilter.h"
#include "monitor/cleaning/pattern_automaton.h"
#include "monitor/cleaning/pattern_removal.h"
#include "monitor/cleaning/prefilter_self_check.h"

namespace {

using Verdict = LiteralPrefilter::Verdict;

struct ListShape {
  size_t patterns;
  size_t shortest, longest;
  int letters;      // alphabet size: few letters make patterns overlap and texts nearly match
  size_t planted;   // patterns planted, each at every tail length and alignment
};

// About 15 million scans in all.
const ListShape kShapes[] = {
    {2, 1, 2, 3, 12},      {2, 1, 9, 3, 12},     {3, 8, 8, 2, 12},    {5, 1, 24, 4, 24},
    {10, 1, 40, 5, 24},    {10, 15, 17, 3, 24},  {50, 2, 80, 8, 48},  {200, 1, 20, 16, 96},
    {1000, 4, 60, 26, 96}, {2000, 1, 200, 64, 96}, {10000, 5, 40, 26, 96},
    {10000, 16, 120, 40, 96},
};

struct AlignedText {
  AlignedText() : bytes(static_cast<char*>(std::aligned_alloc(64, 4096))) {}
  ~AlignedText() { std::free(bytes); }
  std::string_view Place(const std::string& text, size_t alignment) const {
    std::memcpy(bytes + alignment, text.data(), text.size());
    return {bytes + alignment, text.size()};
  }
  char* bytes;
};

std::string PlainVerdictName(Verdict v) {
  return v == Verdict::kAbsent ? "absent" : v == Verdict::kPresent ? "present" : "no verdict";
}

TEST(PrefilterDifferential, AgreesWithTheAutomatonAtEveryAlignmentAndTail) {
  if (!LiteralPrefilter({"x"}).Available()) GTEST_SKIP() << "no prefilter library built in";
  std::mt19937_64 random(20270104);
  const AlignedText buffer;
  size_t scans = 0, absentVerdicts = 0;
  for (const ListShape& shape : kShapes) {
    auto letter = [&] { return static_cast<char>('!' + random() % shape.letters); };
    std::vector<std::string> patterns(shape.patterns);
    for (std::string& p : patterns) {
      p.resize(shape.shortest + random() % (shape.longest - shape.shortest + 1));
      for (char& c : p) c = letter();
    }
    const std::vector<std::string_view> views(patterns.begin(), patterns.end());
    const LiteralPrefilter prefilter(views.data(), views.size());
    const PatternAutomaton automaton(views);
    const CleaningPatterns cleaning(patterns);
    ASSERT_TRUE(prefilter.Available()) << shape.patterns << " patterns";
    for (size_t n = 0; n < shape.planted; ++n) {
      const std::string& pattern = patterns[random() % patterns.size()];
      // A prefix of the patterns' letters finds matches early; one of other letters leaves the
      // planted pattern the only one, ending where the tail begins.
      std::string prefix(random() % 150, ' ');
      for (char& c : prefix) c = n % 3 == 0 ? static_cast<char>('a' + random() % 26) : letter();
      // Tails of the patterns' own letters (near-matches), or of others ("a" to "z").
      const bool foreignTail = n % 2 == 1;
      for (size_t tail = 0; tail < 128; ++tail) {
        std::string text = prefix + pattern;
        for (size_t k = 0; k < tail; ++k) {
          text += foreignTail ? static_cast<char>('a' + random() % 26) : letter();
        }
        // The same text with the planted pattern's last byte changed: usually nothing to find,
        // sometimes another pattern made of the filler.
        std::string other = text;
        other[prefix.size() + pattern.size() - 1] = '~';
        // And without the pattern: for a long one the prefilter looks at a window that the
        // changed last byte may leave whole.
        const std::string without = prefix + text.substr(prefix.size() + pattern.size());
        const std::string* const texts[] = {&text, &other, &without};
        for (const std::string* t : texts) {
          const bool occurs = automaton.ContainsAny(*t);
          for (size_t alignment = 0; alignment < 64; ++alignment) {
            const std::string_view placed = buffer.Place(*t, alignment);
            const Verdict verdict = prefilter.Check(placed);
            ++scans;
            absentVerdicts += verdict == Verdict::kAbsent;
            if ((verdict == Verdict::kAbsent && occurs) ||
                (verdict == Verdict::kPresent && !occurs) ||
                cleaning.ContainsAny(placed) != occurs) {
              FAIL() << "list of " << shape.patterns << " patterns, " << t->size()
                     << " bytes, alignment " << alignment << ", tail " << tail
                     << ": the prefilter says " << PlainVerdictName(verdict)
                     << ", the automaton says " << (occurs ? "present" : "absent")
                     << "; pattern " << testing::PrintToString(pattern);
            }
          }
        }
      }
    }
  }
  EXPECT_GT(scans, 10'000'000u);
  // The prefilter must have been put to work, not only have withheld its verdict.
  EXPECT_GT(absentVerdicts, scans / 10);
  std::printf("%zu scans, %zu of them absent\n", scans, absentVerdicts);
}

// The automaton itself is the plain path; on short lists it is checked against std::string.
TEST(PrefilterDifferential, TheAutomatonAgreesWithAPlainSearchOnShortLists) {
  std::mt19937_64 random(7);
  for (int round = 0; round < 2000; ++round) {
    std::vector<std::string> patterns(2 + random() % 6);
    for (std::string& p : patterns) {
      p.resize(1 + random() % 6);
      for (char& c : p) c = static_cast<char>('a' + random() % 3);
    }
    const std::vector<std::string_view> views(patterns.begin(), patterns.end());
    const PatternAutomaton automaton(views);
    for (int t = 0; t < 50; ++t) {
      std::string text(random() % 80, ' ');
      for (char& c : text) c = static_cast<char>('a' + random() % 4);
      bool occurs = false;
      for (const std::string& p : patterns) occurs = occurs || text.find(p) != std::string::npos;
      ASSERT_EQ(automaton.ContainsAny(text), occurs) << text;
    }
  }
}

TEST(PrefilterBattery, TheBuiltInLibraryPassesOnThisProcessor) {
  const PrefilterTrust trust = CheckedPrefilterTrust();
  EXPECT_NE(trust, PrefilterTrust::kMissed) << PrefilterBatteryMiss();
}

// Matchers that are wrong in the ways vectorised code goes wrong: each is caught.
TEST(PrefilterBattery, CatchesAMatcherThatMissesOrInvents) {
  const auto& lists = PrefilterBatteryLists();
  const auto plain = [&](size_t list, std::string_view text) {
    for (const std::string& p : lists[list]) {
      if (text.find(p) != std::string_view::npos) return Verdict::kPresent;
    }
    return Verdict::kAbsent;
  };
  struct Liar {
    const char* what;
    std::function<Verdict(size_t, std::string_view)> check;
  } liars[] = {
      {"misses a match ending past the first 64-byte block",
       [&](size_t list, std::string_view t) { return t.size() > 64 && t.size() <= 80 ? Verdict::kAbsent : plain(list, t); }},
      {"misses at one alignment only",
       [&](size_t list, std::string_view t) {
         return reinterpret_cast<uintptr_t>(t.data()) % 64 == 37 ? Verdict::kAbsent : plain(list, t);
       }},
      {"misses a one-byte pattern",
       [&](size_t list, std::string_view t) { return list == 2 ? Verdict::kAbsent : plain(list, t); }},
      {"invents a match",
       [&](size_t list, std::string_view t) { return t.size() == 100 ? Verdict::kPresent : plain(list, t); }},
  };
  std::string miss;
  EXPECT_GT(RunPrefilterBattery(plain, &miss), 100000u);
  EXPECT_EQ(miss, "");
  for (const Liar& liar : liars) {
    RunPrefilterBattery(liar.check, &miss);
    EXPECT_NE(miss, "") << liar.what;
  }
  // Withholding a verdict is always allowed.
  RunPrefilterBattery([](size_t, std::string_view) { return Verdict::kNoVerdict; }, &miss);
  EXPECT_EQ(miss, "");
}

}  // namespace
