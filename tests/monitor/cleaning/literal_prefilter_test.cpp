#include "monitor/cleaning/literal_prefilter.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "monitor/cleaning/pattern_removal.h"
#include "tests/support/test_labels.h"

namespace {

using namespace std::string_literals;
using Verdict = LiteralPrefilter::Verdict;

bool Occurs(const std::vector<std::string>& patterns, const std::string& text) {
  for (const std::string& p : patterns) {
    if (text.find(p) != std::string::npos) return true;
  }
  return false;
}

// Builds without Hyperscan (QOD_HYPERSCAN=OFF) or processors it cannot run on never give one.
bool VerdictsGiven() { return LiteralPrefilter({"x"}).Available(); }

// A verdict may be withheld, never wrong; the cleaning's own answer is always exact.
void ExpectAgrees(const std::vector<std::string>& patterns, const std::string& text) {
  const bool occurs = Occurs(patterns, text);
  const Verdict verdict = LiteralPrefilter(patterns).Check(text);
  if (verdict == Verdict::kAbsent) {
    EXPECT_FALSE(occurs);
  } else if (verdict == Verdict::kPresent) {
    EXPECT_TRUE(occurs);
  }
  EXPECT_EQ(CleaningPatterns(patterns).ContainsAny(text), occurs);
}

TEST(LiteralPrefilter, AgreesWithThePlainSearchOnRandomBytes) {
  // Few letters, so that patterns overlap and nearly occur; NUL and high bytes among them.
  const std::string alphabet = "ab\0\xFF\x80\xC4"s;
  std::mt19937 random(20261216);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  auto word = [&](int length) {
    std::string w;
    for (int i = 0; i < length; ++i) w += alphabet[pick(0, static_cast<int>(alphabet.size()) - 1)];
    return w;
  };
  int absent = 0, present = 0;
  for (int round = 0; round < 3000; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<std::string> patterns(pick(1, 8));
    // Some longer than the 16 bytes the prefilter looks at, some shorter.
    for (std::string& p : patterns) p = word(round % 3 == 0 ? pick(10, 90) : pick(1, 6));
    std::string text = word(pick(0, 300));
    if (round % 4 == 0) text.insert(pick(0, static_cast<int>(text.size())), patterns[0]);
    ExpectAgrees(patterns, text);
    const Verdict verdict = LiteralPrefilter(patterns).Check(text);
    absent += verdict == Verdict::kAbsent;
    present += verdict == Verdict::kPresent;
  }
  if (VerdictsGiven()) {
    EXPECT_GT(absent, 300);
    EXPECT_GT(present, 300);
  }
}

TEST(LiteralPrefilter, ListsItCannotTakeGiveNoVerdict) {
  EXPECT_EQ(LiteralPrefilter({}).Check("text"), Verdict::kNoVerdict);
  EXPECT_EQ(LiteralPrefilter({"ok", ""}).Check("ok"), Verdict::kNoVerdict);

  // More patterns than are worth compiling: the automaton answers alone, as exactly.
  std::vector<std::string> huge;
  for (int i = 0; i <= 200000; ++i) huge.push_back(std::to_string(10000000 + i) + "\xFE");
  EXPECT_FALSE(LiteralPrefilter(huge).Available());
  const CleaningPatterns cleaning(huge);
  EXPECT_TRUE(cleaning.ContainsAny("..." + huge.back() + "..."));
  EXPECT_FALSE(cleaning.ContainsAny("10000000\xFD"));
}

TEST(LiteralPrefilter, LongPatternsAreSureOnlyOnTheAutomatonsWord) {
  // The matcher sees one 16-byte window of a longer pattern.
  if (!VerdictsGiven()) GTEST_SKIP() << "no prefilter in this build or on this processor";
  const std::string longer = "0123456789abcdef" + std::string(100, 'L');
  const LiteralPrefilter prefilter({longer, "short"});
  EXPECT_EQ(prefilter.Check("a short text"), Verdict::kPresent);
  EXPECT_EQ(prefilter.Check("plain"), Verdict::kAbsent);
  // Its window without the rest: the prefilter cannot tell.
  EXPECT_EQ(prefilter.Check("0123456789abcdef" + std::string(99, 'L')), Verdict::kNoVerdict);
  EXPECT_FALSE(CleaningPatterns({longer, "short"}).ContainsAny("0123456789abcdef" + std::string(99, 'L')));
  EXPECT_TRUE(CleaningPatterns({longer, "short"}).ContainsAny("." + longer));
}

QOD_LABELS(LiteralPrefilterThreads, "threads");
// The scan pass's readers share one list; each thread scans with its own scratch space, also
// across a second list compiled while the first is in use.
TEST(LiteralPrefilterThreads, ThreadsShareOneList) {
  std::vector<std::string> patterns;
  for (int i = 0; i < 1000; ++i) patterns.push_back("<script src=\"http://host" + std::to_string(i) + ".example/\">");
  const CleaningPatterns first(patterns);
  const std::string clean(16384, 'c');
  const std::string dirty = clean + patterns[777] + clean;
  std::vector<std::thread> threads;
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      const CleaningPatterns second({"other pattern"});
      for (int i = 0; i < 2000; ++i) {
        wrong[t] += first.ContainsAny(clean) || !first.ContainsAny(dirty);
        wrong[t] += second.ContainsAny(dirty) || !second.ContainsAny("an other pattern");
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

}  // namespace
