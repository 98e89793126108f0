#include "monitor/cleaning/literal_prefilter.h"

#include <hs/hs.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>

namespace {

// Compiling costs about a second per 1.5 MB of list on a slow machine; a larger list is left to
// the automaton rather than hold up the start.
constexpr size_t kMaxListBytes = 4u << 20;
constexpr size_t kMaxListPatterns = 200000;
constexpr size_t kPrefixBytes = 64;

// Scratch space of one thread. Scratch only ever grows, so once fitted to a database it stays
// fit for every database it was fitted to before: threads that alternate between an old and a
// reloaded list keep one region.
struct ThreadScratch {
  hs_scratch_t* scratch = nullptr;
  uint64_t fittedTo = 0;  // the serial number of the database it was last fitted to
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

}  // namespace

LiteralPrefilter::LiteralPrefilter(const std::vector<std::string>& patterns) {
  if (patterns.empty() || patterns.size() > kMaxListPatterns || hs_valid_platform() != HS_SUCCESS) {
    return;
  }
  // Only the first kPrefixBytes of each pattern: a long literal that nearly occurs again and
  // again (a periodic text under periodic patterns) costs the matcher a comparison of its whole
  // length at every place, and a prefix hit only hands the text on to the automaton.
  std::vector<std::string_view> prefixes;
  prefixes.reserve(patterns.size());
  size_t bytes = 0;
  for (const std::string& p : patterns) {
    if (p.empty()) return;
    prefixes.push_back(std::string_view(p).substr(0, kPrefixBytes));
    bytes += prefixes.back().size();
  }
  if (bytes > kMaxListBytes) return;
  std::sort(prefixes.begin(), prefixes.end());
  prefixes.erase(std::unique(prefixes.begin(), prefixes.end()), prefixes.end());
  std::vector<uint8_t> whole(prefixes.size(), 0);
  for (const std::string& p : patterns) {
    if (p.size() <= kPrefixBytes) {
      whole[std::lower_bound(prefixes.begin(), prefixes.end(), std::string_view(p)) -
            prefixes.begin()] = 1;
    }
  }
  std::vector<const char*> expressions;
  std::vector<size_t> lengths;
  // Each literal its own id: with one id shared by all, compiling took ten times as long.
  std::vector<unsigned> ids;
  expressions.reserve(prefixes.size());
  lengths.reserve(prefixes.size());
  ids.reserve(prefixes.size());
  for (std::string_view p : prefixes) {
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
  if (own.fittedTo != serial_) {
    if (hs_alloc_scratch(database, &own.scratch) != HS_SUCCESS) return Verdict::kNoVerdict;
    own.fittedTo = serial_;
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
