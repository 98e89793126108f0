/*
 * Tests the removal of byte patterns from a text in two stages. The first goes through the pattern
 * list in order and cuts each pattern out literally; the second catches patterns that those cuts
 * have joined together. Slow reference functions work out the expected text and count, and the
 * tests hold RemoveAllOccurrences, CleaningPatterns and PatternAutomaton to them, first on
 * hand-worked tables, then on long and random texts. The long and random tests run with the
 * default number of dense rows and again with one, and the results have to be the same.
 */
#include "monitor/cleaning/pattern_removal.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// The literal pass written the plain way: find, erase, search on from the same place.
int LiteralRemove(std::string* text, const std::string& pattern) {
  // The pattern must not be empty: find would return the same place for ever and nothing would be
  // erased. Callers filter with Applied first. Searching on from the cut, not from before it, is
  // what leaves "ab" of "aabb": the cut at 1 joins a new "ab" at 0, which is already behind the
  // search.
  int count = 0;
  for (size_t at = text->find(pattern); at != std::string::npos; at = text->find(pattern, at)) {
    text->erase(at, pattern.size());
    ++count;
  }
  return count;
}

// The length rule that every reference function shares, so that a pattern CleaningPatterns skips
// is skipped in the expected result too.
bool Applied(const std::string& pattern) {
  return !pattern.empty() && pattern.size() <= 4095;
}

// Each pattern works on the text its predecessors left, so the order of the list can change both
// the text and the count.
int32_t LiteralPass(const std::vector<std::string>& patterns, std::string* text) {
  int32_t total = 0;
  for (const std::string& p : patterns) {
    if (Applied(p)) total += LiteralRemove(text, p);
  }
  return total;
}

bool NaiveContainsAny(const std::vector<std::string>& patterns, const std::string& text) {
  for (const std::string& p : patterns) {
    if (Applied(p) && text.find(p) != std::string::npos) return true;
  }
  return false;
}

// The second stage as documented, the plain way: bytes go to the output one by one; whenever
// the output ends with patterns, the longest of them is cut off.
int32_t StackReference(const std::vector<std::string>& patterns, std::string* text) {
  // With "ab", the text "aabb" grows to "aab", is cut to "a", grows to "ab" and is cut to nothing:
  // two removals where the literal pass makes one.
  std::string out;
  int32_t removed = 0;
  for (char c : *text) {
    out += c;
    size_t longest = 0;
    for (const std::string& p : patterns) {
      if (Applied(p) && p.size() > longest && out.ends_with(p)) longest = p.size();
    }
    if (longest != 0) {
      // One cut per byte is enough. What remains was the whole output at an earlier step, and it
      // ended with no pattern then, so it ends with none now.
      out.resize(out.size() - longest);
      ++removed;
    }
  }
  *text = out;
  return removed;
}

struct Cleaned {
  std::string text;
  int32_t total;
};

// Takes the text by value, so a caller can pass the same string to the reference and to this.
Cleaned Clean(const std::vector<std::string>& patterns, std::string text) {
  const int32_t total = CleaningPatterns(patterns).Clean(&text);
  return {text, total};
}

struct RemovalCase {
  const char* name;
  std::string text;
  std::string pattern;
  std::string left;
  int removed;
};

TEST(RemoveAllOccurrences, RemovesLeftmostAndSearchesOnFromThere) {
  // The binary case splits its literal before "b" because a hex escape would otherwise take the b
  // as another digit. The s suffix keeps the zero bytes, at which a plain C string would end.
  const RemovalCase cases[] = {
      {"joined by removal not matched again", "aabb", "ab", "ab", 1},
      {"run of the pattern's own bytes", "aaaaa", "aa", "a", 2},
      {"whole text", "<x>", "<x>", "", 1},
      {"absent", "abcd", "ca", "abcd", 0},
      {"case matters", "EVAL( eval( Eval(", "eval(", "EVAL(  Eval(", 1},
      {"empty pattern", "abc", "", "abc", 0},
      {"empty text", "", "a", "", 0},
      {"zero and 0xFF bytes", "a\0\xFF" "b\0\xFF"s, "\0\xFF"s, "ab", 2},
      // 0xC4 0x41 is one GBK character whose trail byte is "A"; D6 D0 CE C4 is GBK for two
      // Chinese characters, E4 B8 AD E6 96 87 the same two in UTF-8.
      {"from a GBK trail byte", "\xC4\x41\x42\x43", "AB", "\xC4\x43", 1},
      {"GBK pattern in GBK text", "x\xD6\xD0\xCE\xC4y", "\xD6\xD0\xCE\xC4", "xy", 1},
      {"GBK pattern in UTF-8 text", "x\xE4\xB8\xAD\xE6\x96\x87y", "\xD6\xD0\xCE\xC4",
       "x\xE4\xB8\xAD\xE6\x96\x87y", 0},
  };
  for (const RemovalCase& c : cases) {
    std::string text = c.text;
    EXPECT_EQ(RemoveAllOccurrences(&text, c.pattern), c.removed) << c.name;
    EXPECT_EQ(text, c.left) << c.name;
  }
}

// The text is 900,000 bytes, nine for each round, and every cut leaves one "x", so a missed or
// doubled removal shows in the count as well as in the text.
TEST(RemoveAllOccurrences, HundredThousandOccurrences) {
  std::string text, expected;
  for (int i = 0; i < 100000; ++i) {
    text += "x<iframe>";
    expected += "x";
  }
  EXPECT_EQ(RemoveAllOccurrences(&text, "<iframe>"), 100000);
  EXPECT_EQ(text, expected);
}

TEST(CleaningPatterns, OrderOfTheList) {
  // Specified pass: bc then ad empties abcd (2); ad then bc leaves ad (1), which Clean removes.
  std::string literal = "abcd";
  EXPECT_EQ(LiteralPass({"bc", "ad"}, &literal), 2);
  EXPECT_EQ(literal, "");
  literal = "abcd";
  EXPECT_EQ(LiteralPass({"ad", "bc"}, &literal), 1);
  EXPECT_EQ(literal, "ad");

  Cleaned forward = Clean({"bc", "ad"}, "abcd");
  EXPECT_EQ(forward.text, "");
  EXPECT_EQ(forward.total, 2);
  // Here the first stage removes only "bc" and the second removes the "ad" this joins, so the
  // total is still 2, as one from each stage.
  Cleaned reversed = Clean({"ad", "bc"}, "abcd");
  EXPECT_EQ(reversed.text, "");
  EXPECT_EQ(reversed.total, 2);
}

TEST(CleaningPatterns, PatternsLeftByTheListPassAreRemovedAndCounted) {
  // The literal fields hold the state after the first stage alone, the clean fields that after
  // both. The difference between the two totals is what the second stage removed.
  struct Case {
    const char* name;
    std::vector<std::string> patterns;
    std::string text;
    std::string literalText;
    int32_t literalTotal;
    std::string cleanText;
    int32_t cleanTotal;
  };
  const Case cases[] = {
      {"joined by its own removal", {"ab"}, "aabb", "ab", 1, "", 2},
      {"injection nested in itself",
       {"<script>evil()</script>"},
       "<p><scr<script>evil()</script>ipt>evil()</script></p>",
       "<p><script>evil()</script></p>", 1, "<p></p>", 2},
      {"joined by a later pattern",
       {"<iframe src=x>", "<b>"}, "1<ifr<b>ame src=x>2", "1<iframe src=x>2", 1, "12", 2},
      // "xaabb" loses one "ab" and becomes "xab", where "xab" and "ab" end at the last byte:
      // the longer one goes.
      {"longest of those ending together", {"xab", "ab"}, "xaabb", "xab", 1, "", 2},
      {"clean after the list pass", {"bc", "ad"}, "abcd!", "!", 2, "!", 2},
  };
  for (const Case& c : cases) {
    std::string literal = c.text;
    EXPECT_EQ(LiteralPass(c.patterns, &literal), c.literalTotal) << c.name;
    EXPECT_EQ(literal, c.literalText) << c.name;
    Cleaned cleaned = Clean(c.patterns, c.text);
    EXPECT_EQ(cleaned.text, c.cleanText) << c.name;
    EXPECT_EQ(cleaned.total, c.cleanTotal) << c.name;
  }
}

TEST(CleaningPatterns, AppliesPatternsOfOneTo4095Bytes) {
  const std::string longest(4095, 'A');
  const std::string tooLong(4096, 'A');
  const std::string text = "<" + tooLong + ">";

  // The text does contain the 4096-byte pattern, and an empty pattern is found in any text, so
  // only skipping both gives no match here.
  CleaningPatterns skipped({"", tooLong});
  EXPECT_EQ(skipped.size(), 0u);
  std::string untouched = text;
  EXPECT_FALSE(skipped.ContainsAny(untouched));
  EXPECT_EQ(skipped.Clean(&untouched), 0);
  EXPECT_EQ(untouched, text);

  CleaningPatterns used({tooLong, longest, "<"});
  EXPECT_EQ(used.size(), 2u);
  std::string cleaned = text;
  // The 4095-byte pattern takes all but one of the 4096 letters, then "<" goes, which makes two.
  // Had the 4096-byte pattern been applied, being first in the list, it would have left ">"
  // instead of "A>".
  EXPECT_EQ(used.Clean(&cleaned), 2);
  EXPECT_EQ(cleaned, "A>");
}

TEST(CleaningPatterns, BytesCompareExactly) {
  const std::string gbkWords = "\xD6\xD0\xCE\xC4";          // GBK for two Chinese characters
  const std::string utf8Words = "\xE4\xB8\xAD\xE6\x96\x87";  // the same two in UTF-8
  const std::vector<std::string> patterns = {"<script>", gbkWords, "\x01\0\xFF"s};
  const CleaningPatterns cleaning(patterns);

  // Each part is a near miss: other letter case, the same words in another encoding, and a last
  // byte of FE where the pattern has FF.
  std::string upper = "<SCRIPT>" + utf8Words + "\x01\0\xFE"s;
  const std::string unchanged = upper;
  EXPECT_FALSE(cleaning.ContainsAny(upper));
  EXPECT_EQ(cleaning.Clean(&upper), 0);
  EXPECT_EQ(upper, unchanged);

  for (const std::string& around : {"x"s, gbkWords, utf8Words}) {
    std::string text = around + "<script>" + around;
    // When the surrounding words are themselves a pattern, both copies go along with the script,
    // which makes three removals and an empty text.
    EXPECT_EQ(cleaning.Clean(&text), around == gbkWords ? 3 : 1);
    EXPECT_EQ(text, around == gbkWords ? "" : around + around);
  }
  std::string binary = "a\x01\0\xFF" "b"s;
  EXPECT_EQ(cleaning.Clean(&binary), 1);
  EXPECT_EQ(binary, "ab");

  // 0xC4 0x3C is one GBK character whose trail byte is "<".
  std::string trail = "\xC4<script>x";
  EXPECT_EQ(cleaning.Clean(&trail), 1);
  EXPECT_EQ(trail, "\xC4x");
}

// Long texts are scanned as four pieces side by side, each after the first starting early by
// the longest pattern's length - 1: an occurrence across any cut, or fitting the overlap
// exactly, must still be found.
TEST(CleaningPatterns, LongTextsFindOccurrencesAcrossTheCuts) {
  std::string filler;
  while (filler.size() < 100000) filler += "echo $row['id']; // \xC4\x41\xD6\xD0\r\n";
  const std::string shortOne = "<?php @eval($_POST[x]);?>";
  std::string longOne;
  while (longOne.size() < 3000) longOne += "z0123456789";
  longOne.resize(3000);

  for (uint32_t rows : {PatternAutomaton::kDefaultDenseRows, 1u}) {
    for (const std::string& planted : {shortOne, longOne}) {
      const std::vector<std::string_view> patterns = {shortOne, longOne};
      // With the short pattern alone the overlap is 24 bytes; with both patterns it is 2999.
      // Testing the short one by itself keeps the long one from widening its overlap.
      const PatternAutomaton automaton(
          planted == shortOne ? std::vector<std::string_view>{shortOne} : patterns, rows);
      const uint32_t terminal = automaton.TerminalOf(planted == shortOne ? 0 : 1);
      const size_t size = filler.size();
      std::vector<uint8_t> present;
      // The filler must hold no pattern, or the checks below would pass without finding the
      // planted one.
      ASSERT_FALSE(automaton.ContainsAny(filler));
      automaton.MarkPresent(filler, &present);
      ASSERT_EQ(present[terminal], 0);

      const size_t n = planted.size();
      // The cut at n + 1 makes the first start exactly 0; a smaller one would wrap the unsigned
      // subtraction below. The cut at size - 1 brings the occurrence up to the last byte of the
      // text.
      for (size_t cut : {size / 4, size / 2, size * 3 / 4, n + 1, size - 1}) {
        for (size_t start = cut - n - 1; start <= cut + 1; ++start) {
          // For the 3000-byte pattern this tries four starts around the point where the occurrence
          // ends at the cut and four where it begins there, eight in place of 3003.
          if (n > 100 && start > cut - n + 2 && start + 2 < cut) start = cut - 2;  // a sample
          // Past this point replace would lengthen the text instead of overwriting filler.
          if (start + n > size) break;
          std::string text = filler;
          text.replace(start, n, planted);
          SCOPED_TRACE("rows " + std::to_string(rows) + ", length " + std::to_string(n) +
                       ", at " + std::to_string(start));
          EXPECT_TRUE(automaton.ContainsAny(text));
          // Cleared for each text, since a mark left from the previous start would hide a miss.
          present.assign(present.size(), 0);
          automaton.MarkPresent(text, &present);
          EXPECT_EQ(present[terminal], 1);
        }
      }
    }
  }
}

TEST(CleaningPatterns, LongInfectedTextMatchesTheReference) {
  const std::vector<std::string> patterns = {"<script>evil()</script>", "eval($x);", "<b>"};
  // The third injection becomes a script only when "<b>", last in the list, is cut, so it is left
  // to the second stage. The fourth is finished by the first stage, because "eval($x);" comes
  // after the script in the list. The fifth joins a script behind the search.
  const std::string injections[] = {
      "<script>evil()</script>", "eval($x);", "<scr<b>ipt>evil()</script>",
      "eval(<script>evil()</script>$x);", "<script>evil()<script>evil()</script></script>"};
  std::string text;
  std::mt19937 random(5);
  while (text.size() < 200000) {
    text += "echo $row['id']; // \xC4\x41\xD6\xD0\r\n";
    if (random() % 50 == 0) text += injections[random() % std::size(injections)];
  }
  std::string expected = text;
  int32_t expectedTotal = LiteralPass(patterns, &expected);
  expectedTotal += StackReference(patterns, &expected);
  for (uint32_t rows : {PatternAutomaton::kDefaultDenseRows, 1u}) {
    std::string cleaned = text;
    EXPECT_EQ(CleaningPatterns(patterns, rows).Clean(&cleaned), expectedTotal);
    EXPECT_EQ(cleaned, expected);
  }
}

// Random texts and lists over a few bytes (GBK lead and trail bytes and a zero among them), so
// that overlaps, nesting and occurrences made by removals are frequent. Also run with a single
// full transition row, which sends every other state through the failure-link paths.
TEST(CleaningPatterns, AgreesWithThePlainLiteralPass) {
  const std::string alphabet = "ab\xC4\x41\0"s;
  std::mt19937 random(20240611);
  // The generator's numbers are fixed by the standard but the distribution's use of them is not,
  // so rounds repeat with one standard library and may differ with another.
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  auto word = [&](int length) {
    std::string w;
    for (int i = 0; i < length; ++i) w += alphabet[pick(0, static_cast<int>(alphabet.size()) - 1)];
    return w;
  };

  int leftDirty = 0;
  for (int round = 0; round < 20000; ++round) {
    std::vector<std::string> patterns(pick(1, 6));
    // Every fiftieth round allows length 0, so that empty patterns turn up among the others.
    for (std::string& p : patterns) p = word(pick(round % 50 == 0 ? 0 : 1, 5));
    const std::string text = word(pick(0, 60));
    SCOPED_TRACE("round " + std::to_string(round));

    std::string literal = text;
    int32_t literalTotal = 0;
    for (const std::string& p : patterns) {
      if (!Applied(p)) continue;
      // Both removals start from the same intermediate text, so a difference points to this
      // pattern and not to an earlier one.
      std::string ours = literal;
      const int expected = LiteralRemove(&literal, p);
      ASSERT_EQ(RemoveAllOccurrences(&ours, p), expected);
      ASSERT_EQ(ours, literal);
      literalTotal += expected;
    }
    const bool literalLeftOne = NaiveContainsAny(patterns, literal);
    leftDirty += literalLeftOne;

    for (uint32_t rows : {PatternAutomaton::kDefaultDenseRows, 1u}) {
      const CleaningPatterns cleaning(patterns, rows);
      ASSERT_EQ(cleaning.ContainsAny(text), NaiveContainsAny(patterns, text));
      std::string cleaned = text;
      const int32_t total = cleaning.Clean(&cleaned);
      ASSERT_FALSE(NaiveContainsAny(patterns, cleaned)) << "rows " << rows;
      ASSERT_FALSE(cleaning.ContainsAny(cleaned)) << "rows " << rows;
      // If the literal pass left nothing to find, the second stage must change nothing, so text
      // and count have to equal the first stage's.
      if (!literalLeftOne) {
        ASSERT_EQ(cleaned, literal) << "rows " << rows;
        ASSERT_EQ(total, literalTotal) << "rows " << rows;
      } else {
        std::string expected = literal;
        const int32_t stacked = StackReference(patterns, &expected);
        ASSERT_EQ(cleaned, expected) << "rows " << rows;
        ASSERT_EQ(total, literalTotal + stacked) << "rows " << rows;
      }
    }
  }
  // Without enough such rounds the branch with StackReference would hardly run and the test would
  // pass while proving little about it.
  EXPECT_GT(leftDirty, 500) << "too few lists left a pattern for the second stage to matter";
}

}  // namespace
