#include "monitor/cleaning/literal_prefilter.h"

#include <hs/hs.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <iterator>
#include <span>

namespace {

// Beyond this many patterns compiling holds up the start for long; such a list is left to the
// automaton.
constexpr size_t kMaxListPatterns = 200000;
// The matcher is given one window of each pattern, not the whole: it ran at 400 MB/s on 1,000
// whole injection strings of 20 to 80 bytes and at 17,000 MB/s on 16 to 20 bytes of each, and a
// long literal that nearly occurs again and again (periodic text under periodic patterns) cost
// it a comparison of its whole length at every place.
constexpr size_t kWindowBytes = 16;

// Scratch space of one thread. Scratch only ever grows, so once fitted to a database it stays
// fit for every database it was fitted to before: threads that alternate between an old and a
// reloaded list keep one region.
struct ThreadScratch {
  hs_scratch_t* scratch = nullptr;
  // The serial numbers of the last databases it was fitted to: a thread that alternates
  // between a few prefilters must not refit (a reallocation) at every scan.
  uint64_t fittedTo[4] = {};
  bool FitsTo(uint64_t serial) const {
    for (uint64_t fitted : fittedTo) {
      if (fitted == serial) return true;
    }
    return false;
  }
  void NoteFitted(uint64_t serial) {
    for (size_t i = std::size(fittedTo) - 1; i > 0; --i) fittedTo[i] = fittedTo[i - 1];
    fittedTo[0] = serial;
  }
  ~ThreadScratch() { hs_free_scratch(scratch); }
};

thread_local ThreadScratch threadScratch;

// Serial numbers rather than addresses: a new database may be given a freed one's address.
std::atomic<uint64_t> lastSerial{0};

struct FirstHit {
  const std::vector<uint8_t>* whole;
  bool sure = false;
};

int StopAtFirst(unsigned int id, unsigned long long, unsigned long long, unsigned int,
                void* context) {
  auto* hit = static_cast<FirstHit*>(context);
  hit->sure = (*hit->whole)[id] != 0;
  return 1;
}

// For each pattern, the window of kWindowBytes that the fewest patterns share (the whole
// pattern where it is no longer). Any part of a pattern occurs where the pattern does, so the
// window is all the matcher needs to say "absent"; the rarest one (a host name or an encoded
// payload rather than the "<script src=" that many patterns and clean pages share) seldom
// occurs in a clean file. Windows are counted in a fixed table by a hash: a collision only
// makes a window look commoner than it is.
std::vector<std::string_view> RarestWindows(std::span<const std::string_view> patterns) {
  // About two slots a window, up to a million: a short list must not pay for a long one's table.
  size_t windowCount = 0;
  for (const std::string_view p : patterns) {
    if (p.size() >= kWindowBytes) windowCount += p.size() - kWindowBytes + 1;
  }
  size_t tableBits = 6;
  while (tableBits < 20 && (size_t{1} << tableBits) < 2 * windowCount) ++tableBits;
  constexpr uint64_t kMultiplier = 0x100000001B3ull;
  uint64_t dropFactor = 1;  // kMultiplier ** (kWindowBytes - 1): takes the oldest byte out
  for (size_t i = 1; i < kWindowBytes; ++i) dropFactor *= kMultiplier;
  std::vector<uint16_t> counts(size_t{1} << tableBits, 0);
  const auto forEachWindow = [&](std::string_view p, auto&& onWindow) {
    uint64_t hash = 0;
    for (size_t i = 0; i < p.size(); ++i) {
      if (i >= kWindowBytes) hash -= dropFactor * static_cast<unsigned char>(p[i - kWindowBytes]);
      hash = hash * kMultiplier + static_cast<unsigned char>(p[i]);
      if (i + 1 >= kWindowBytes) {
        onWindow(i + 1 - kWindowBytes, (hash * 0x9E3779B97F4A7C15ull) >> (64 - tableBits));
      }
    }
  };
  for (const std::string_view p : patterns) {
    forEachWindow(p, [&](size_t, uint64_t slot) {
      if (counts[slot] != UINT16_MAX) ++counts[slot];
    });
  }
  std::vector<std::string_view> windows;
  windows.reserve(patterns.size());
  for (const std::string_view p : patterns) {
    size_t best = 0;
    uint16_t fewest = UINT16_MAX;
    forEachWindow(p, [&](size_t at, uint64_t slot) {
      if (counts[slot] < fewest) {
        fewest = counts[slot];
        best = at;
      }
    });
    windows.push_back(p.substr(best, kWindowBytes));
  }
  return windows;
}

}  // namespace

LiteralPrefilter::LiteralPrefilter(const std::string_view* list, size_t count) {
  const std::span<const std::string_view> patterns(list, count);
  if (patterns.empty() || patterns.size() > kMaxListPatterns || hs_valid_platform() != HS_SUCCESS) {
    return;
  }
  for (const std::string_view p : patterns) {
    if (p.empty()) return;
  }
  std::vector<std::string_view> windows = RarestWindows(patterns);
  std::sort(windows.begin(), windows.end());
  windows.erase(std::unique(windows.begin(), windows.end()), windows.end());
  std::vector<uint8_t> whole(windows.size(), 0);
  for (const std::string_view p : patterns) {
    if (p.size() <= kWindowBytes) {
      whole[std::lower_bound(windows.begin(), windows.end(), p) -
            windows.begin()] = 1;
    }
  }
  std::vector<const char*> expressions;
  std::vector<size_t> lengths;
  // Each literal its own id: with one id shared by all, compiling took ten times as long.
  std::vector<unsigned> ids;
  expressions.reserve(windows.size());
  lengths.reserve(windows.size());
  ids.reserve(windows.size());
  for (std::string_view p : windows) {
    expressions.push_back(p.data());
    lengths.push_back(p.size());
    ids.push_back(static_cast<unsigned>(ids.size()));
  }
  hs_database_t* database = nullptr;
  hs_compile_error_t* error = nullptr;
  if (hs_compile_lit_multi(expressions.data(), nullptr, ids.data(), lengths.data(),
                           static_cast<unsigned>(expressions.size()), HS_MODE_BLOCK, nullptr,
                           &database, &error) != HS_SUCCESS) {
    hs_free_compile_error(error);
    return;
  }
  database_ = database;
  whole_ = std::move(whole);
  serial_ = ++lastSerial;
}

LiteralPrefilter::~LiteralPrefilter() {
  hs_free_database(static_cast<hs_database_t*>(database_));
}

LiteralPrefilter::Verdict LiteralPrefilter::Check(std::string_view text) const {
  if (database_ == nullptr || text.size() > UINT_MAX) return Verdict::kNoVerdict;
  const auto* database = static_cast<const hs_database_t*>(database_);
  ThreadScratch& own = threadScratch;
  if (!own.FitsTo(serial_)) {
    if (hs_alloc_scratch(database, &own.scratch) != HS_SUCCESS) return Verdict::kNoVerdict;
    own.NoteFitted(serial_);
  }
  FirstHit hit{&whole_};
  switch (hs_scan(database, text.data(), static_cast<unsigned>(text.size()), 0, own.scratch,
                  StopAtFirst, &hit)) {
    case HS_SUCCESS:
      return Verdict::kAbsent;
    case HS_SCAN_TERMINATED:
      return hit.sure ? Verdict::kPresent : Verdict::kNoVerdict;
    default:
      return Verdict::kNoVerdict;
  }
}
