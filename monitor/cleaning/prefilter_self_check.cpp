#include "monitor/cleaning/prefilter_self_check.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace {

using Verdict = LiteralPrefilter::Verdict;

constexpr size_t kAlignments = 64;  // every offset within a cache line or a 512-bit vector
constexpr size_t kLastEnd = 192;    // pattern ends up to three 64-byte blocks in
constexpr size_t kTails[] = {0, 1, 2, 7, 15, 16, 31, 63, 64, 127};

std::vector<std::vector<std::string>> MakeBatteryLists() {
  std::vector<std::vector<std::string>> lists = {
      {"c", "ca"},
      {"<script>", "evil!"},
      {"x"},
      {"<iframe src=\"http://spam.example/\" width=0></iframe>", "eval(base64_decode("},
  };
  // A mixed list from a fixed sequence: lengths 1 to 40 over a small alphabet, so that the
  // patterns share prefixes and suffixes as real injections do.
  uint32_t state = 20270104;
  auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return state >> 16;
  };
  std::vector<std::string> mixed;
  for (int i = 0; i < 48; ++i) {
    std::string p;
    const size_t length = 1 + next() % (i % 4 == 0 ? 40 : 6);
    for (size_t k = 0; k < length; ++k) p += static_cast<char>('p' + next() % 5);
    mixed.push_back(p);
  }
  lists.push_back(std::move(mixed));
  return lists;
}

bool Occurs(const std::vector<std::string>& patterns, std::string_view text) {
  for (const std::string& p : patterns) {
    if (text.find(p) != std::string_view::npos) return true;
  }
  return false;
}

// Filler that occurs in no pattern of the list where there is one; else any byte.
char FillerFor(const std::vector<std::string>& patterns) {
  for (char c : std::string_view("a x#")) {
    bool used = false;
    for (const std::string& p : patterns) used = used || p.find(c) != std::string::npos;
    if (!used) return c;
  }
  return 'a';
}

// Aligned new rather than std::aligned_alloc, which the Windows C runtime lacks.
struct AlignedBuffer {
  static constexpr std::align_val_t kAlignment{64};
  explicit AlignedBuffer(size_t size)
      : bytes(static_cast<char*>(::operator new((size + 63) / 64 * 64, kAlignment))) {}
  ~AlignedBuffer() { ::operator delete(bytes, kAlignment); }
  char* bytes;
};

}  // namespace

const std::vector<std::vector<std::string>>& PrefilterBatteryLists() {
  static const std::vector<std::vector<std::string>> lists = MakeBatteryLists();
  return lists;
}

size_t RunPrefilterBattery(const std::function<Verdict(size_t, std::string_view)>& check,
                           std::string* miss) {
  miss->clear();
  const auto& lists = PrefilterBatteryLists();
  AlignedBuffer buffer(kAlignments + kLastEnd + 128 + 64);
  size_t cases = 0;
  const auto run = [&](size_t list, const std::string& text, size_t alignment) {
    std::memcpy(buffer.bytes + alignment, text.data(), text.size());
    const std::string_view placed(buffer.bytes + alignment, text.size());
    const Verdict verdict = check(list, placed);
    ++cases;
    const bool occurs = Occurs(lists[list], text);
    if ((verdict == Verdict::kAbsent && occurs) || (verdict == Verdict::kPresent && !occurs)) {
      *miss = "list " + std::to_string(list) + ", " + std::to_string(text.size()) +
              " bytes at alignment " + std::to_string(alignment) +
              (occurs ? ": a pattern reported absent" : ": no pattern reported present");
      return false;
    }
    return true;
  };
  for (size_t list = 0; list < lists.size(); ++list) {
    const char filler = FillerFor(lists[list]);
    // Each list's first two patterns at every end position and tail; the filler's own text
    // (nothing to find) beside each.
    for (size_t which = 0; which < std::min<size_t>(2, lists[list].size()); ++which) {
      const std::string& pattern = lists[list][which];
      for (size_t end = pattern.size(); end <= kLastEnd; ++end) {
        for (size_t tail : kTails) {
          std::string text(end - pattern.size(), filler);
          text += pattern;
          text.append(tail, filler);
          std::string clean = text;
          clean[end - 1] = filler;
          // Every alignment where the end meets a block boundary, a few elsewhere.
          const bool nearBoundary = end % 64 <= 2 || end % 64 >= 62 || (end + tail) % 64 <= 1;
          for (size_t alignment = 0; alignment < kAlignments;
               alignment += nearBoundary ? 1 : 13) {
            if (!run(list, text, alignment) || !run(list, clean, alignment)) return cases;
          }
        }
      }
    }
  }
  return cases;
}

namespace {

struct BatteryResult {
  PrefilterTrust trust = PrefilterTrust::kNotBuiltIn;
  std::string miss;
};

BatteryResult RunBatteryOnLibrary() {
  BatteryResult result;
  std::vector<std::unique_ptr<LiteralPrefilter>> prefilters;
  for (const auto& list : PrefilterBatteryLists()) {
    prefilters.push_back(std::make_unique<LiteralPrefilter>(list));
    if (!prefilters.back()->Available()) return result;
  }
  RunPrefilterBattery(
      [&](size_t list, std::string_view text) { return prefilters[list]->Check(text); },
      &result.miss);
  result.trust = result.miss.empty() ? PrefilterTrust::kAgrees : PrefilterTrust::kMissed;
  return result;
}

const BatteryResult& LibraryBattery() {
  static const BatteryResult result = RunBatteryOnLibrary();
  return result;
}

}  // namespace

PrefilterTrust CheckedPrefilterTrust() { return LibraryBattery().trust; }

const std::string& PrefilterBatteryMiss() { return LibraryBattery().miss; }
