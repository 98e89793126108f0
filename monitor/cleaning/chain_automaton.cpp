#include "monitor/cleaning/chain_automaton.h"

#include <algorithm>
#include <cstring>

// What only the building needs: the further children by parent, and the records. The records
// known before the failure targets are (the states of depth 1 to 3, branches, pattern ends; the
// ones the failure walks meet nearly always) are found by rank, the others through an
// open-addressed table; all are sorted by name into the ranked arrays at the end.
struct ChainAutomaton::Build {
  struct Edge {
    uint32_t parent;
    uint32_t child;
    unsigned char label;
    bool operator<(const Edge& other) const {
      return parent != other.parent ? parent < other.parent : label < other.label;
    }
  };
  struct Record {
    uint32_t state;
    uint32_t fail = kNone;
    uint32_t match = kNone;
    uint32_t edgeBegin = 0;  // its further children in `edges`
    uint32_t edgeEnd = 0;
    uint16_t depth = 0;
    uint8_t flags = 0;
  };
  std::vector<Edge> edges;              // sorted
  std::vector<unsigned char> labels;    // theirs, apart: a parent's are one short run
  RankedBits fixed{0};
  std::vector<Record> fixedRecords;  // by rank in `fixed`
  std::vector<Record> records;       // the others
  std::vector<uint32_t> slots;       // record index + 1, 0 free
  std::vector<uint64_t> has;         // a bit a state name: it is in `records`
  bool shallowMade = false;          // ChainAutomaton::shallow_ is ready

  // `names`: ascending, the states with records known now.
  void Start(const std::vector<uint32_t>& names, uint32_t bound) {
    fixed = RankedBits(bound);
    fixedRecords.reserve(names.size());
    for (const uint32_t n : names) {
      fixed.Add(n);
      fixedRecords.push_back(Record{n});
    }
    labels.reserve(edges.size());
    for (const Edge& e : edges) labels.push_back(e.label);
    for (uint32_t e = 0; e < edges.size(); ++e) {
      if (edges[e].parent == 0) continue;
      Record& r = fixedRecords[fixed.Rank(edges[e].parent)];
      if (r.edgeEnd == 0) r.edgeBegin = e;
      r.edgeEnd = e + 1;
    }
    has.assign(bound / 64 + 1, 0);
    slots.assign(1024, 0);
  }
  static size_t Hash(uint32_t state) {
    return static_cast<size_t>((state * 0x9E3779B97F4A7C15ull) >> 24);
  }
  Record* Find(uint32_t state) {
    if (fixed.Has(state)) return &fixedRecords[fixed.Rank(state)];
    if (!(has[state >> 6] >> (state & 63) & 1)) return nullptr;
    const size_t mask = slots.size() - 1;
    for (size_t at = Hash(state) & mask;; at = (at + 1) & mask) {
      if (records[slots[at] - 1].state == state) return &records[slots[at] - 1];
    }
  }
  // A new record (the state has none yet).
  Record* Add(uint32_t state) {
    if (2 * (records.size() + 1) > slots.size()) {
      std::vector<uint32_t>(slots.size() * 2, 0).swap(slots);
      for (uint32_t i = 0; i < records.size(); ++i) Place(records[i].state, i);
    }
    has[state >> 6] |= uint64_t{1} << (state & 63);
    records.push_back(Record{state});
    Place(state, static_cast<uint32_t>(records.size() - 1));
    return &records.back();
  }
  void Place(uint32_t state, uint32_t index) {
    const size_t mask = slots.size() - 1;
    size_t at = Hash(state) & mask;
    while (slots[at] != 0) at = (at + 1) & mask;
    slots[at] = index + 1;
  }
};

// The states at most three bytes deep by their bytes, for the building's common case: a state
// whose parent fails to one of them fails to the longest of its own last bytes that is one (or
// to a four-byte state, which a filter of the lists' four-byte beginnings rules out nearly
// always). Only when no pattern is shorter than four bytes: none then ends that shallow.
struct ChainAutomaton::Shallow {
  std::vector<uint64_t> two;    // 65,536 bits: the two-byte states
  std::vector<uint64_t> three;  // 2^24 bits: the three-byte states
  std::vector<uint64_t> four;   // 2^24 bits: hashes of the four-byte beginnings of patterns
  std::vector<std::pair<uint32_t, uint32_t>> names;  // three bytes, state: sorted

  static bool Bit(const std::vector<uint64_t>& bits, uint32_t n) {
    return (bits[n >> 6] >> (n & 63) & 1) != 0;
  }
  static void Set(std::vector<uint64_t>* bits, uint32_t n) {
    (*bits)[n >> 6] |= uint64_t{1} << (n & 63);
  }
  static uint32_t FourHash(uint32_t key) { return (key * 0x9E3779B1u) >> 8; }
  static uint32_t Key(const unsigned char* last, int length) {
    uint32_t key = 0;
    for (int k = length - 1; k >= 0; --k) key = key << 8 | last[-k];
    return key;
  }
  // The longest of the last 1 to `most` (at most 3) bytes ending at `last` that is a state.
  int Longest(const uint32_t* root, const unsigned char* last, int most) const {
    if (most >= 3 && Bit(three, Key(last, 3))) return 3;
    if (most >= 2 && Bit(two, Key(last, 2))) return 2;
    return most >= 1 && root[last[0]] != 0 ? 1 : 0;
  }
};

uint32_t ChainAutomaton::BuildDelta(Build& build, uint32_t s, unsigned char c) const {
  for (;;) {
    if (s == 0) return root_[c];
    const Build::Record* r = build.Find(s);
    // Once the two-byte table is made, a state one byte deep moves by it.
    if (build.shallowMade && r != nullptr && r->depth == 1) return shallow_[text_[s - 1] << 8 | c];
    if ((r == nullptr || !(r->flags & kLast)) && text_[s] == c) return s + 1;
    if (r != nullptr && r->edgeEnd != 0) {
      const void* hit = std::memchr(build.labels.data() + r->edgeBegin, c, r->edgeEnd - r->edgeBegin);
      if (hit != nullptr) {
        return build.edges[static_cast<const unsigned char*>(hit) - build.labels.data()].child;
      }
    }
    // Two bytes deep and no own edge: as the last byte and `c` from the root.
    if (build.shallowMade && r != nullptr && r->depth == 2) return shallow_[text_[s - 1] << 8 | c];
    if (r != nullptr) {
      s = r->fail;
    } else {
      s = BuildDelta(build, shallow_[text_[s - 3] << 8 | text_[s - 2]], text_[s - 1]);
    }
  }
}

ChainAutomaton::ChainAutomaton(const char* text, size_t textBytes,
                               const std::vector<std::string_view>& patterns)
    : text_(reinterpret_cast<const unsigned char*>(text)), shallow_(65536, 0) {
  patternTerminal_.assign(patterns.size(), kNoTerminal);
  const auto name = [&](size_t pattern, size_t depth) {
    return static_cast<uint32_t>(patterns[pattern].data() - text + depth);
  };
  std::vector<uint32_t> order;
  for (uint32_t i = 0; i < patterns.size(); ++i) {
    if (!patterns[i].empty()) order.push_back(i);
  }
  hasPatterns_ = !order.empty();
  std::sort(order.begin(), order.end(),
            [&](uint32_t a, uint32_t b) { return patterns[a] < patterns[b]; });
  // In sorted order a pattern shares its first `shared` bytes with the one before it and owns
  // the states of its further bytes. The state its own ones hang from (or, for a duplicate, its
  // end) belongs to the nearest pattern before it that shares less with its predecessor.
  std::vector<uint32_t> shared(order.size(), 0);
  std::vector<uint32_t> endState(order.size());
  std::vector<uint32_t> hangsFrom(order.size());
  Build build;
  {
    std::vector<uint32_t> stack;
    for (size_t a = 0; a < order.size(); ++a) {
      const std::string_view p = patterns[order[a]];
      if (a > 0) {
        const std::string_view previous = patterns[order[a - 1]];
        const size_t limit = std::min(previous.size(), p.size());
        size_t common = 0;
        while (common < limit && previous[common] == p[common]) ++common;
        shared[a] = static_cast<uint32_t>(common);
      }
      maxLength_ = std::max(maxLength_, static_cast<uint32_t>(p.size()));
      const uint32_t k = shared[a];
      while (!stack.empty() && shared[stack.back()] >= k) stack.pop_back();
      const uint32_t from = k == 0 ? 0 : name(order[stack.back()], k);
      hangsFrom[a] = from;
      if (p.size() > k) {
        build.edges.push_back({from, name(order[a], k + 1), static_cast<unsigned char>(p[k])});
        endState[a] = name(order[a], p.size());
      } else {
        endState[a] = from;
      }
      stack.push_back(static_cast<uint32_t>(a));
    }
  }
  std::sort(build.edges.begin(), build.edges.end());
  {
    std::vector<uint32_t> names;
    for (const Build::Edge& e : build.edges) {
      if (e.parent == 0) {
        root_[e.label] = e.child;
      } else {
        names.push_back(e.parent);
      }
    }
    for (uint32_t a = 0; a < order.size(); ++a) {
      const size_t length = patterns[order[a]].size();
      for (size_t d = shared[a] + 1; d <= std::min<size_t>(length, kShallow); ++d) {
        names.push_back(name(order[a], d));
      }
      if (length > shared[a]) names.push_back(name(order[a], length));
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    build.Start(names, static_cast<uint32_t>(textBytes + 1));
  }

  // The rest goes by list order, which is the order of the patterns' bytes: each depth's pass
  // then reads the text and the names' bits forward rather than all over.
  {
    std::vector<uint32_t> byList(patterns.size(), 0);
    for (uint32_t a = 0; a < order.size(); ++a) byList[order[a]] = shared[a];
    shared.swap(byList);
    byList.assign(patterns.size(), 0);
    for (uint32_t a = 0; a < order.size(); ++a) byList[order[a]] = hangsFrom[a];
    hangsFrom.swap(byList);
    byList.assign(patterns.size(), 0);
    for (uint32_t a = 0; a < order.size(); ++a) byList[order[a]] = endState[a];
    endState.swap(byList);
  }
  // Depth by depth (failure targets are shallower), the patterns that own a state there.
  std::vector<std::vector<uint32_t>> startAt;  // by depth - 1: the patterns whose own start there
  for (const uint32_t i : order) {
    if (patterns[i].size() <= shared[i]) continue;
    if (startAt.size() <= shared[i]) startAt.resize(shared[i] + 1);
    startAt[shared[i]].push_back(i);
  }
  std::vector<uint32_t> failOf(patterns.size(), 0);  // per pattern: of its state at the last depth
  // Its depth, up to kShallow + 1 (deeper); from the shallow tables on, a target at most
  // kShallow deep is found again by its bytes and failOf is not kept for it.
  std::vector<uint8_t> failDepth(patterns.size(), 0);
  Shallow fast;
  bool fastReady = false;
  bool noShortPattern = true;
  for (const uint32_t i : order) noShortPattern = noShortPattern && patterns[i].size() > kShallow;
  const auto nameOf = [&](const unsigned char* last, int length) -> uint32_t {
    if (length == 0) return 0;
    if (length == 1) return root_[last[0]];
    if (length == 2) return shallow_[last[-1] << 8 | last[0]];
    const uint32_t key = Shallow::Key(last, 3);
    return std::lower_bound(fast.names.begin(), fast.names.end(), std::make_pair(key, 0u))->second;
  };
  const auto makeFast = [&] {
    fast.two.assign(1024, 0);
    fast.three.assign(size_t{1} << 18, 0);
    fast.four.assign(size_t{1} << 18, 0);
    for (Build::Record& r : build.fixedRecords) {
      if (r.depth == 0 || r.depth > kShallow) continue;
      r.flags |= kInner;  // taken for failure targets, all of them: a superset does no harm
      const unsigned char* last = text_ + r.state - 1;
      if (r.depth == 2) Shallow::Set(&fast.two, Shallow::Key(last, 2));
      if (r.depth == 3) {
        Shallow::Set(&fast.three, Shallow::Key(last, 3));
        fast.names.emplace_back(Shallow::Key(last, 3), r.state);
      }
    }
    std::sort(fast.names.begin(), fast.names.end());
    for (const uint32_t i : order) {
      const auto* first = reinterpret_cast<const unsigned char*>(patterns[i].data());
      Shallow::Set(&fast.four, Shallow::FourHash(Shallow::Key(first + 3, 4)));
    }
    fastReady = true;
  };
  std::vector<uint32_t> active;
  const auto makeShallow = [&] {
    for (unsigned c1 = 0; c1 < 256; ++c1) {
      for (unsigned c2 = 0; c2 < 256; ++c2) {
        shallow_[c1 << 8 | c2] =
            BuildDelta(build, root_[c1], static_cast<unsigned char>(c2));
      }
    }
    build.shallowMade = true;
  };
  for (uint32_t d = 1; !active.empty() || d - 1 < startAt.size(); ++d) {
    if (d - 1 < startAt.size() && !startAt[d - 1].empty()) {
      std::sort(startAt[d - 1].begin(), startAt[d - 1].end());
      const size_t before = active.size();
      active.insert(active.end(), startAt[d - 1].begin(), startAt[d - 1].end());
      std::inplace_merge(active.begin(), active.begin() + before, active.end());
      std::vector<uint32_t>().swap(startAt[d - 1]);
    }
    size_t kept = 0;
    for (const uint32_t i : active) {
      const std::string_view p = patterns[i];
      const uint32_t v = name(i, d);
      const bool end = p.size() == d;
      const unsigned char* const last = text_ + v - 1;  // this state's last byte
      if (fastReady && d - 1 != shared[i] && failDepth[i] <= kShallow &&
          (failDepth[i] < kShallow ||
           !Shallow::Bit(fast.four, Shallow::FourHash(Shallow::Key(last, 4))))) {
        // The failure target is the longest state among the last failDepth + 1 bytes.
        const int length = fast.Longest(root_, last, failDepth[i] + 1);
        failDepth[i] = static_cast<uint8_t>(length);
        if (Build::Record* r = build.Find(v); r != nullptr) {
          r->fail = nameOf(last, length);
          r->depth = static_cast<uint16_t>(std::min<uint32_t>(d, UINT16_MAX));
          if (end) {
            r->flags |= kLast;
            r->match = static_cast<uint32_t>(matchDrop_.size());
            matchDrop_.push_back(d);
            matchTerminal_.push_back(static_cast<uint32_t>(terminalCount_++));
            matchOutput_.push_back(kNone);
          }
        }
        if (!end) active[kept++] = i;
        continue;
      }
      uint32_t f = 0;
      if (d > 1) {
        // From the failure target of the parent: this pattern's state one up, or the branch
        // it hangs from.
        uint32_t parentFail = failOf[i];
        if (d - 1 == shared[i]) {
          parentFail = build.Find(hangsFrom[i])->fail;
        } else if (fastReady && failDepth[i] <= kShallow) {
          parentFail = nameOf(last - 1, failDepth[i]);
        }
        f = BuildDelta(build, parentFail, static_cast<unsigned char>(p[d - 1]));
      }
      failOf[i] = f;
      const Build::Record* target = f == 0 ? nullptr : build.Find(f);
      const uint32_t below = target != nullptr ? target->match : kNone;
      // The last three bytes give the failure target exactly when it is at most three deep
      // (all states that shallow have records).
      const bool deepFail = f != 0 && (target == nullptr || target->depth > kShallow);
      failDepth[i] = f == 0 ? 0 : deepFail ? kShallow + 1 : static_cast<uint8_t>(target->depth);
      Build::Record* r = build.Find(v);
      if (r != nullptr || below != kNone || deepFail) {
        if (r == nullptr) r = build.Add(v);
        r->fail = f;
        r->depth = static_cast<uint16_t>(std::min<uint32_t>(d, UINT16_MAX));
        if (end) r->flags |= kLast;
        if (d <= 2) r->flags |= d == 1 ? kDepth1 : kDepth2;
        if (end || below != kNone) {
          r->match = static_cast<uint32_t>(matchDrop_.size());
          matchDrop_.push_back(end ? d : matchDrop_[below]);
          matchTerminal_.push_back(end ? static_cast<uint32_t>(terminalCount_++) : kNoTerminal);
          matchOutput_.push_back(below == kNone                       ? kNone
                                 : matchTerminal_[below] != kNoTerminal ? below
                                                                       : matchOutput_[below]);
        }
      }
      if (f != 0) {
        Build::Record* t = build.Find(f);
        if (t == nullptr) {
          // Its failure target is the one its last bytes give, or it would have a record; it
          // is deeper than kShallow (those all have records) and shallower than v.
          const uint32_t ff =
              BuildDelta(build, shallow_[text_[f - 3] << 8 | text_[f - 2]], text_[f - 1]);
          t = build.Add(f);
          t->fail = ff;
          t->depth = kShallow + 1;
        }
        t->flags |= kInner;
      }
      if (!end) active[kept++] = i;
    }
    active.resize(kept);
    if (d == 2) makeShallow();
    if (d == kShallow && noShortPattern && build.shallowMade) makeFast();
  }
  if (!build.shallowMade) makeShallow();
  for (const uint32_t i : order) {
    patternTerminal_[i] = matchTerminal_[build.Find(endState[i])->match];
  }
  std::vector<uint32_t>().swap(order);
  std::vector<uint32_t>().swap(shared);
  std::vector<uint32_t>().swap(endState);
  std::vector<uint32_t>().swap(hangsFrom);
  std::vector<uint32_t>().swap(failOf);
  std::vector<uint8_t>().swap(failDepth);
  fast = Shallow();
  std::vector<uint32_t>().swap(build.slots);
  std::vector<uint64_t>().swap(build.has);

  // The records by name, ranked: the two kinds merged.
  std::sort(build.records.begin(), build.records.end(),
            [](const Build::Record& x, const Build::Record& y) { return x.state < y.state; });
  const size_t marks = build.records.size() + build.fixedRecords.size();
  bound_ = static_cast<uint32_t>(textBytes + 1);
  marked_ = RankedBits(bound_);
  fail_.resize(marks);
  match_.resize(marks);
  flags_.resize(marks);
  edgeBegin_.assign(marks + 1, 0);
  size_t e = 0;
  while (e < build.edges.size() && build.edges[e].parent == 0) ++e;
  edgeLabel_.reserve(build.edges.size() - e);
  edgeTarget_.reserve(build.edges.size() - e);
  size_t i = 0, j = 0;
  for (size_t r = 0; r < marks; ++r) {
    const bool takeFixed =
        j == build.records.size() ||
        (i < build.fixedRecords.size() && build.fixedRecords[i].state < build.records[j].state);
    const Build::Record& record = takeFixed ? build.fixedRecords[i++] : build.records[j++];
    marked_.Add(record.state);
    fail_[r] = record.fail;
    match_[r] = record.match;
    flags_[r] = record.flags;
    edgeBegin_[r] = static_cast<uint32_t>(edgeLabel_.size());
    for (; e < build.edges.size() && build.edges[e].parent == record.state; ++e) {
      edgeLabel_.push_back(build.edges[e].label);
      edgeTarget_.push_back(build.edges[e].child);
    }
  }
  edgeBegin_[marks] = static_cast<uint32_t>(edgeLabel_.size());
  matchDrop_.shrink_to_fit();
  matchTerminal_.shrink_to_fit();
  matchOutput_.shrink_to_fit();
}

uint32_t ChainAutomaton::Goto(uint32_t s, unsigned char c) const {
  if (!marked_.Has(s)) return text_[s] == c ? s + 1 : kNone;
  const uint32_t r = marked_.Rank(s);
  if (!(flags_[r] & kLast) && text_[s] == c) return s + 1;
  const uint32_t begin = edgeBegin_[r];
  const uint32_t count = edgeBegin_[r + 1] - begin;
  if (count == 0) return kNone;
  const void* hit = std::memchr(edgeLabel_.data() + begin, c, count);
  if (hit == nullptr) return kNone;
  return edgeTarget_[static_cast<const unsigned char*>(hit) - edgeLabel_.data()];
}

uint32_t ChainAutomaton::Fail(uint32_t s) const {
  return marked_.Has(s) ? fail_[marked_.Rank(s)] : DefaultFail(s);
}

uint32_t ChainAutomaton::Delta(uint32_t s, unsigned char c) const {
  for (;;) {
    if (s == 0) return root_[c];
    if (!marked_.Has(s)) {
      if (text_[s] == c) return s + 1;
      s = DefaultFail(s);
      continue;
    }
    const uint32_t r = marked_.Rank(s);
    const uint8_t flags = flags_[r];
    if (flags & kDepth1) return shallow_[text_[s - 1] << 8 | c];
    if (!(flags & kLast) && text_[s] == c) return s + 1;
    const uint32_t begin = edgeBegin_[r];
    const uint32_t count = edgeBegin_[r + 1] - begin;
    if (count != 0) {
      const void* hit = std::memchr(edgeLabel_.data() + begin, c, count);
      if (hit != nullptr) {
        return edgeTarget_[static_cast<const unsigned char*>(hit) - edgeLabel_.data()];
      }
    }
    if (flags & kDepth2) return shallow_[text_[s - 1] << 8 | c];
    s = fail_[r];
  }
}

template <typename OnMatch>
bool ChainAutomaton::Scan(std::string_view text, OnMatch&& onMatch) const {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  uint32_t s = 0;
  for (; p != end; ++p) {
    s = Delta(s, *p);
    if (const uint32_t m = MatchOf(s); m != kNone && onMatch(m)) return true;
  }
  return false;
}

bool ChainAutomaton::ContainsAny(std::string_view text) const {
  if (!HasPatterns()) return false;
  return Scan(text, [](uint32_t) { return true; });
}

void ChainAutomaton::MarkPresent(std::string_view text, std::vector<uint8_t>* present) const {
  present->resize(terminalCount_, 0);
  if (!HasPatterns()) return;
  Scan(text, [&](uint32_t m) {
    // A marked end state had its whole output chain marked with it.
    for (uint32_t t = matchTerminal_[m] != kNoTerminal ? m : matchOutput_[m];
         t != kNone && !(*present)[matchTerminal_[t]]; t = matchOutput_[t]) {
      (*present)[matchTerminal_[t]] = 1;
    }
    return false;
  });
}

int32_t ChainAutomaton::RemoveByStack(std::string* text) const {
  if (!HasPatterns()) return 0;
  std::call_once(transitionsBuilt_, [this] {
    // The inner states (the root and the failure targets), each after its own failure target:
    // by the length of its failure chain.
    const size_t marks = fail_.size();
    std::vector<uint32_t> level(marks, 0);  // 0: not inner or not yet known
    std::vector<uint32_t> chain;
    uint32_t deepest = 0;
    for (size_t r = 0; r < marks; ++r) {
      if (!(flags_[r] & kInner) || level[r] != 0) continue;
      chain.clear();
      uint32_t q = static_cast<uint32_t>(r);
      // Failure targets of inner states are inner (and marked) too.
      while (q != kNone && level[q] == 0) {
        chain.push_back(q);
        q = fail_[q] == 0 ? kNone : marked_.Rank(fail_[q]);
      }
      uint32_t at = q == kNone ? 0 : level[q];
      for (size_t i = chain.size(); i-- > 0;) level[chain[i]] = ++at;
      deepest = std::max(deepest, at);
    }
    std::vector<uint32_t> firstOfLevel(deepest + 2, 0);
    for (size_t r = 0; r < marks; ++r) {
      if (level[r] != 0) ++firstOfLevel[level[r] + 1];
    }
    firstOfLevel[1] = 1;  // the root alone at level 0
    for (size_t l = 1; l + 1 < firstOfLevel.size(); ++l) firstOfLevel[l + 1] += firstOfLevel[l];
    innerOf_.assign(marks, kNone);
    std::vector<uint32_t> state(firstOfLevel.back(), 0);
    for (size_t r = 0; r < marks; ++r) {
      if (level[r] == 0) continue;
      innerOf_[r] = firstOfLevel[level[r]]++;
      state[innerOf_[r]] = static_cast<uint32_t>(r);
    }
    std::vector<uint32_t>().swap(level);
    std::vector<uint32_t> nameOf;  // by mark rank
    nameOf.reserve(marks);
    for (uint32_t n = 1; n < bound_; ++n) {
      if (marked_.Has(n)) nameOf.push_back(n);
    }
    std::vector<uint32_t> parent(state.size(), 0);
    std::vector<FailTreeTransitions::Edge> edges;
    for (unsigned c = 0; c < 256; ++c) {
      if (root_[c] != 0) edges.push_back({0, root_[c], c});
    }
    for (uint32_t i = 1; i < state.size(); ++i) {
      const uint32_t r = state[i];
      parent[i] = fail_[r] == 0 ? 0 : innerOf_[marked_.Rank(fail_[r])];
      const uint32_t name = nameOf[r];
      if (!(flags_[r] & kLast)) edges.push_back({i, name + 1, text_[name]});
      for (uint32_t k = edgeBegin_[r]; k < edgeBegin_[r + 1]; ++k) {
        edges.push_back({i, edgeTarget_[k], edgeLabel_[k]});
      }
    }
    transitions_ = std::make_unique<FailTreeTransitions>(parent, std::move(edges));
  });
  const auto innerOf = [&](uint32_t s) {
    return s == 0 ? 0 : innerOf_[marked_.Rank(s)];
  };
  const auto step = [&](uint32_t state, unsigned char c) -> uint32_t {
    if (state == 0) return root_[c];
    const uint32_t t = Goto(state, c);
    if (t != kNone) return t;
    if (marked_.Has(state)) {
      const uint32_t r = marked_.Rank(state);
      return transitions_->NextOfInner(innerOf_[r] != kNone ? innerOf_[r] : innerOf(fail_[r]), c);
    }
    return transitions_->NextOfInner(innerOf(DefaultFail(state)), c);
  };

  // Output and states in plain arrays: the output is never longer than the input.
  const size_t size = text->size();
  std::string out(size, '\0');
  std::vector<uint32_t> states(size);  // states[i]: state after out[0..i]
  size_t top = 0;
  int32_t removed = 0;
  uint32_t s = 0;
  for (size_t i = 0; i < size; ++i) {
    const char ch = (*text)[i];
    s = step(s, static_cast<unsigned char>(ch));
    const uint32_t m = MatchOf(s);
    if (m != kNone) {
      // The pattern is this byte and the drop - 1 output bytes before it.
      top -= matchDrop_[m] - 1;
      s = top == 0 ? 0 : states[top - 1];
      ++removed;
    } else {
      out[top] = ch;
      states[top++] = s;
    }
  }
  out.resize(top);
  text->swap(out);
  return removed;
}
