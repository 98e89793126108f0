// The building of ChainAutomaton, phase by phase: the trie's states and who owns them, the
// records known from the trie alone, the failure targets depth by depth, then the records
// ranked by name into the automaton's arrays.
#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "monitor/cleaning/chain_automaton.h"
#include "monitor/cleaning/chain_build_tables.h"

class ChainAutomaton::Builder {
 public:
  Builder(ChainAutomaton& automaton, const char* text, size_t textBytes,
          const std::vector<std::string_view>& patterns)
      : automaton_(automaton),
        text_(text),
        bytes_(automaton.text_),
        bound_(static_cast<uint32_t>(textBytes + 1)),
        patterns_(patterns),
        root_(automaton.root_),
        shallow_(automaton.shallow_),
        matchRecords_(automaton.matchRecords_) {}

  void SortAndOwnStates();
  void RecordStatesKnownFromTheTrie();
  void PutInListOrder();
  void FindFailureTargets();
  void SetPatternTerminals();
  void RankRecordsByName();

 private:
  using Record = ChainBuildRecords::Record;

  // The state at `depth` bytes of a pattern, named by where it ends in the list's bytes.
  uint32_t StateName(size_t pattern, size_t depth) const {
    return static_cast<uint32_t>(patterns_[pattern].data() - text_ + depth);
  }
  static uint16_t DepthField(uint32_t depth) {
    return static_cast<uint16_t>(std::min<uint32_t>(depth, UINT16_MAX));
  }
  uint32_t DeltaWhileBuilding(uint32_t state, unsigned char byte) {
    return automaton_.DeltaWhileBuilding(records_, twoByteTableMade_, state, byte);
  }
  void FillTwoByteTable();
  void MakeShallowStateSets();
  // The state of the last `length` (at most kShallow) bytes ending at `last`, known to be one.
  uint32_t StateOfLastBytes(const unsigned char* last, int length) const;
  void MergeIntoActive(std::vector<uint32_t>* starting, std::vector<uint32_t>* active);
  // The failure target of the pattern's state at `depth` (named `state`), by one of the two.
  // The first runs for nearly every state of a long list: inlined, it keeps the build's tables
  // in registers.
  [[gnu::always_inline]] bool FailByLastBytes(uint32_t pattern, uint32_t depth, uint32_t state,
                                              bool end);
  void FailByParent(uint32_t pattern, uint32_t depth, uint32_t state, bool end);
  // `target` is the failure target of some state.
  void MarkInner(uint32_t target);

  ChainAutomaton& automaton_;
  const char* const text_;
  const unsigned char* const bytes_;  // the same, as the automaton reads them
  const uint32_t bound_;              // state names are below it
  const std::vector<std::string_view>& patterns_;
  uint32_t (&root_)[256];
  std::vector<uint32_t>& shallow_;
  MatchRecords& matchRecords_;

  // The non-empty patterns, sorted.
  std::vector<uint32_t> order_;
  // By pattern, first in sorted order, from PutInListOrder on in list order: the bytes it shares
  // with the pattern before it in sorted order; the state its own states hang from; its end.
  std::vector<uint32_t> shared_;
  std::vector<uint32_t> hangsFrom_;
  std::vector<uint32_t> endState_;
  ChainBuildRecords records_;
  bool twoByteTableMade_ = false;  // ChainAutomaton::shallow_ is ready
  ShallowStateSets shallowSets_;
  bool shallowSetsMade_ = false;
  // By pattern, of its state at the last depth: the failure target, and that target's depth up
  // to kShallow + 1 (deeper). From the shallow sets on, a target at most kShallow deep is found
  // again by its bytes and failOf_ is not kept for it.
  std::vector<uint32_t> failOf_;
  std::vector<uint8_t> failDepth_;
  // The patterns owning a state at the depth being done, in list order. It lives as long as the
  // build: freed at the end of the failure targets, it raised malloc's threshold for mapping
  // blocks of their own before the ranked arrays were made, and a 50 MB list ended with 0.8 MB
  // more resident.
  std::vector<uint32_t> active_;
};

ChainAutomaton::ChainAutomaton(const char* text, size_t textBytes,
                               const std::vector<std::string_view>& patterns)
    : text_(reinterpret_cast<const unsigned char*>(text)), shallow_(65536, 0) {
  Builder build(*this, text, textBytes, patterns);
  build.SortAndOwnStates();
  build.RecordStatesKnownFromTheTrie();
  build.PutInListOrder();
  build.FindFailureTargets();
  build.SetPatternTerminals();
  build.RankRecordsByName();
}

// In sorted order a pattern shares its first `shared` bytes with the one before it and owns the
// states of its further bytes. The state its own ones hang from (or, for a duplicate, its end)
// belongs to the nearest pattern before it that shares less with its predecessor.
void ChainAutomaton::Builder::SortAndOwnStates() {
  automaton_.patternTerminal_.assign(patterns_.size(), kNoTerminal);
  for (uint32_t pattern = 0; pattern < patterns_.size(); ++pattern) {
    if (!patterns_[pattern].empty()) order_.push_back(pattern);
  }
  automaton_.hasPatterns_ = !order_.empty();
  std::sort(order_.begin(), order_.end(),
            [&](uint32_t left, uint32_t right) { return patterns_[left] < patterns_[right]; });
  shared_.assign(order_.size(), 0);
  endState_.assign(order_.size(), 0);
  hangsFrom_.assign(order_.size(), 0);
  // Earlier patterns, each sharing less with its predecessor than the one after it does.
  std::vector<uint32_t> owners;
  for (size_t sorted = 0; sorted < order_.size(); ++sorted) {
    const std::string_view pattern = patterns_[order_[sorted]];
    if (sorted > 0) {
      const std::string_view previous = patterns_[order_[sorted - 1]];
      const size_t limit = std::min(previous.size(), pattern.size());
      size_t common = 0;
      while (common < limit && previous[common] == pattern[common]) ++common;
      shared_[sorted] = static_cast<uint32_t>(common);
    }
    automaton_.maxLength_ = std::max(automaton_.maxLength_, static_cast<uint32_t>(pattern.size()));
    const uint32_t shared = shared_[sorted];
    while (!owners.empty() && shared_[owners.back()] >= shared) owners.pop_back();
    const uint32_t from = shared == 0 ? 0 : StateName(order_[owners.back()], shared);
    hangsFrom_[sorted] = from;
    if (pattern.size() > shared) {
      records_.edges.push_back({from, StateName(order_[sorted], shared + 1),
                                static_cast<unsigned char>(pattern[shared])});
      endState_[sorted] = StateName(order_[sorted], pattern.size());
    } else {
      endState_[sorted] = from;
    }
    owners.push_back(static_cast<uint32_t>(sorted));
  }
}

// The root's row, and the records every build needs: the parents of further children, the states
// of depth 1 to kShallow and the pattern ends.
void ChainAutomaton::Builder::RecordStatesKnownFromTheTrie() {
  std::sort(records_.edges.begin(), records_.edges.end());
  std::vector<uint32_t> names;
  for (const ChainBuildRecords::Edge& edge : records_.edges) {
    if (edge.parent == 0) {
      root_[edge.label] = edge.child;
    } else {
      names.push_back(edge.parent);
    }
  }
  for (uint32_t sorted = 0; sorted < order_.size(); ++sorted) {
    const size_t length = patterns_[order_[sorted]].size();
    for (size_t depth = shared_[sorted] + 1; depth <= std::min<size_t>(length, kShallow); ++depth) {
      names.push_back(StateName(order_[sorted], depth));
    }
    if (length > shared_[sorted]) names.push_back(StateName(order_[sorted], length));
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  records_.Start(names, bound_);
}

// The rest goes by list order, which is the order of the patterns' bytes: each depth's pass
// then reads the text and the names' bits forward rather than all over.
void ChainAutomaton::Builder::PutInListOrder() {
  for (std::vector<uint32_t>* bySorted : {&shared_, &hangsFrom_, &endState_}) {
    std::vector<uint32_t> byList(patterns_.size(), 0);
    for (uint32_t sorted = 0; sorted < order_.size(); ++sorted) {
      byList[order_[sorted]] = (*bySorted)[sorted];
    }
    bySorted->swap(byList);
  }
}

// Depth by depth (failure targets are shallower), the patterns that own a state there.
void ChainAutomaton::Builder::FindFailureTargets() {
  std::vector<std::vector<uint32_t>> startAt;  // by depth - 1: the patterns whose own start there
  for (const uint32_t pattern : order_) {
    if (patterns_[pattern].size() <= shared_[pattern]) continue;
    if (startAt.size() <= shared_[pattern]) startAt.resize(shared_[pattern] + 1);
    startAt[shared_[pattern]].push_back(pattern);
  }
  failOf_.assign(patterns_.size(), 0);
  failDepth_.assign(patterns_.size(), 0);
  bool noShortPattern = true;
  for (const uint32_t pattern : order_) {
    noShortPattern = noShortPattern && patterns_[pattern].size() > kShallow;
  }
  std::vector<uint32_t>& active = active_;
  for (uint32_t depth = 1; !active.empty() || depth - 1 < startAt.size(); ++depth) {
    if (depth - 1 < startAt.size() && !startAt[depth - 1].empty()) {
      MergeIntoActive(&startAt[depth - 1], &active);
    }
    size_t kept = 0;
    for (const uint32_t pattern : active) {
      const uint32_t state = StateName(pattern, depth);
      const bool end = patterns_[pattern].size() == depth;
      if (!FailByLastBytes(pattern, depth, state, end)) FailByParent(pattern, depth, state, end);
      if (!end) active[kept++] = pattern;
    }
    active.resize(kept);
    if (depth == 2) FillTwoByteTable();
    if (depth == kShallow && noShortPattern && twoByteTableMade_) MakeShallowStateSets();
  }
  if (!twoByteTableMade_) FillTwoByteTable();
}

void ChainAutomaton::Builder::MergeIntoActive(std::vector<uint32_t>* starting,
                                              std::vector<uint32_t>* active) {
  std::sort(starting->begin(), starting->end());
  const size_t before = active->size();
  active->insert(active->end(), starting->begin(), starting->end());
  std::inplace_merge(active->begin(), active->begin() + before, active->end());
  std::vector<uint32_t>().swap(*starting);
}

// Where the parent fails at most kShallow deep, the failure target is the longest state among
// the last failDepth + 1 bytes, which the shallow sets tell without a walk; but only when no
// pattern begins with the last four, since four-byte states are not in the sets.
inline bool ChainAutomaton::Builder::FailByLastBytes(uint32_t pattern, uint32_t depth,
                                                     uint32_t state, bool end) {
  const unsigned char* const last = bytes_ + state - 1;  // this state's last byte
  if (!shallowSetsMade_ || depth - 1 == shared_[pattern] || failDepth_[pattern] > kShallow) {
    return false;
  }
  if (failDepth_[pattern] == kShallow && shallowSets_.MayBeginPattern(last)) return false;
  const int length = shallowSets_.Longest(root_, last, failDepth_[pattern] + 1);
  failDepth_[pattern] = static_cast<uint8_t>(length);
  if (Record* record = records_.Find(state); record != nullptr) {
    record->fail = StateOfLastBytes(last, length);
    record->depth = DepthField(depth);
    if (end) {
      record->flags |= kLast;
      // No pattern ends at a target that shallow, so none ends at a suffix.
      record->match = matchRecords_.Add(true, depth, MatchRecords::kNone);
    }
  }
  return true;
}

// From the failure target of the parent: this pattern's state one up, or the branch it hangs
// from. The state gets a record where it needs one: it ends a pattern or a suffix does, or its
// failure target is deeper than its last kShallow bytes give.
void ChainAutomaton::Builder::FailByParent(uint32_t pattern, uint32_t depth, uint32_t state,
                                           bool end) {
  const unsigned char* const last = bytes_ + state - 1;
  uint32_t fail = 0;
  if (depth > 1) {
    uint32_t parentFail = failOf_[pattern];
    if (depth - 1 == shared_[pattern]) {
      parentFail = records_.Find(hangsFrom_[pattern])->fail;
    } else if (shallowSetsMade_ && failDepth_[pattern] <= kShallow) {
      parentFail = StateOfLastBytes(last - 1, failDepth_[pattern]);
    }
    fail =
        DeltaWhileBuilding(parentFail, static_cast<unsigned char>(patterns_[pattern][depth - 1]));
  }
  failOf_[pattern] = fail;
  const Record* target = fail == 0 ? nullptr : records_.Find(fail);
  const uint32_t below = target != nullptr ? target->match : kNone;
  // The last three bytes give the failure target exactly when it is at most three deep (all
  // states that shallow have records).
  const bool deepFail = fail != 0 && (target == nullptr || target->depth > kShallow);
  failDepth_[pattern] = fail == 0  ? 0
                        : deepFail ? kShallow + 1
                                   : static_cast<uint8_t>(target->depth);
  Record* record = records_.Find(state);
  if (record != nullptr || below != kNone || deepFail) {
    if (record == nullptr) record = records_.Add(state);
    record->fail = fail;
    record->depth = DepthField(depth);
    if (end) record->flags |= kLast;
    if (depth <= 2) record->flags |= depth == 1 ? kDepth1 : kDepth2;
    if (end || below != kNone) record->match = matchRecords_.Add(end, depth, below);
  }
  if (fail != 0) MarkInner(fail);
}

void ChainAutomaton::Builder::MarkInner(uint32_t target) {
  Record* record = records_.Find(target);
  if (record == nullptr) {
    // Its failure target is the one its last bytes give, or it would have a record; it is
    // deeper than kShallow (those all have records) and shallower than the state failing to it.
    const uint32_t fail = DeltaWhileBuilding(
        shallow_[bytes_[target - 3] << 8 | bytes_[target - 2]], bytes_[target - 1]);
    record = records_.Add(target);
    record->fail = fail;
    record->depth = kShallow + 1;
  }
  record->flags |= kInner;
}

uint32_t ChainAutomaton::DeltaWhileBuilding(ChainBuildRecords& records, bool twoByteTableMade,
                                            uint32_t state, unsigned char byte) const {
  for (;;) {
    if (state == 0) return root_[byte];
    const ChainBuildRecords::Record* record = records.Find(state);
    // Once the two-byte table is made, a state one byte deep moves by it.
    if (twoByteTableMade && record != nullptr && record->depth == 1) {
      return shallow_[text_[state - 1] << 8 | byte];
    }
    if ((record == nullptr || !(record->flags & kLast)) && text_[state] == byte) return state + 1;
    if (record != nullptr && record->edgeEnd != 0) {
      const unsigned char* const labels = records.labels.data();
      const void* hit =
          std::memchr(labels + record->edgeBegin, byte, record->edgeEnd - record->edgeBegin);
      if (hit != nullptr) {
        return records.edges[static_cast<const unsigned char*>(hit) - labels].child;
      }
    }
    // Two bytes deep and no own edge: as its last byte and `byte` from the root.
    if (twoByteTableMade && record != nullptr && record->depth == 2) {
      return shallow_[text_[state - 1] << 8 | byte];
    }
    if (record != nullptr) {
      state = record->fail;
    } else {
      state = DeltaWhileBuilding(records, twoByteTableMade,
                                 shallow_[text_[state - 3] << 8 | text_[state - 2]],
                                 text_[state - 1]);
    }
  }
}

void ChainAutomaton::Builder::FillTwoByteTable() {
  // The table does not count as made until it is filled.
  uint32_t* const table = shallow_.data();
  const ChainAutomaton& automaton = automaton_;
  for (unsigned first = 0; first < 256; ++first) {
    const uint32_t from = root_[first];
    for (unsigned second = 0; second < 256; ++second) {
      table[first << 8 | second] =
          automaton.DeltaWhileBuilding(records_, false, from, static_cast<unsigned char>(second));
    }
  }
  twoByteTableMade_ = true;
}

void ChainAutomaton::Builder::MakeShallowStateSets() {
  shallowSets_.Allocate();
  for (Record& record : records_.knownRecords) {
    if (record.depth == 0 || record.depth > kShallow) continue;
    record.flags |= kInner;  // taken for failure targets, all of them: a superset does no harm
    shallowSets_.AddState(bytes_ + record.state - 1, record.depth, record.state);
  }
  shallowSets_.SortNames();
  for (const uint32_t pattern : order_) {
    shallowSets_.AddBeginning(reinterpret_cast<const unsigned char*>(patterns_[pattern].data()));
  }
  shallowSetsMade_ = true;
}

uint32_t ChainAutomaton::Builder::StateOfLastBytes(const unsigned char* last, int length) const {
  if (length == 0) return 0;
  if (length == 1) return root_[last[0]];
  if (length == 2) return shallow_[last[-1] << 8 | last[0]];
  return shallowSets_.StateOfThree(last);
}

// Then everything but the records goes.
void ChainAutomaton::Builder::SetPatternTerminals() {
  for (const uint32_t pattern : order_) {
    automaton_.patternTerminal_[pattern] =
        matchRecords_.Terminal(records_.Find(endState_[pattern])->match);
  }
  std::vector<uint32_t>().swap(order_);
  std::vector<uint32_t>().swap(shared_);
  std::vector<uint32_t>().swap(endState_);
  std::vector<uint32_t>().swap(hangsFrom_);
  std::vector<uint32_t>().swap(failOf_);
  std::vector<uint8_t>().swap(failDepth_);
  shallowSets_ = ShallowStateSets();
  records_.DropLookups();
}

// The two kinds of records merged by name, each with its further children.
void ChainAutomaton::Builder::RankRecordsByName() {
  std::vector<Record>& added = records_.addedRecords;
  const std::vector<Record>& known = records_.knownRecords;
  const std::vector<ChainBuildRecords::Edge>& edges = records_.edges;
  std::sort(added.begin(), added.end(),
            [](const Record& x, const Record& y) { return x.state < y.state; });
  const size_t marks = added.size() + known.size();
  automaton_.bound_ = bound_;
  automaton_.marked_ = RankedBits(bound_);
  automaton_.fail_.resize(marks);
  automaton_.match_.resize(marks);
  automaton_.flags_.resize(marks);
  automaton_.edgeBegin_.assign(marks + 1, 0);
  std::vector<unsigned char>& edgeLabel = automaton_.edgeLabel_;
  std::vector<uint32_t>& edgeTarget = automaton_.edgeTarget_;
  size_t edge = 0;
  while (edge < edges.size() && edges[edge].parent == 0) ++edge;
  edgeLabel.reserve(edges.size() - edge);
  edgeTarget.reserve(edges.size() - edge);
  size_t nextKnown = 0, nextAdded = 0;
  for (size_t rank = 0; rank < marks; ++rank) {
    const bool takeKnown =
        nextAdded == added.size() ||
        (nextKnown < known.size() && known[nextKnown].state < added[nextAdded].state);
    const Record& record = takeKnown ? known[nextKnown++] : added[nextAdded++];
    automaton_.marked_.Add(record.state);
    automaton_.fail_[rank] = record.fail;
    automaton_.match_[rank] = record.match;
    automaton_.flags_[rank] = record.flags;
    automaton_.edgeBegin_[rank] = static_cast<uint32_t>(edgeLabel.size());
    for (; edge < edges.size() && edges[edge].parent == record.state; ++edge) {
      edgeLabel.push_back(edges[edge].label);
      edgeTarget.push_back(edges[edge].child);
    }
  }
  automaton_.edgeBegin_[marks] = static_cast<uint32_t>(edgeLabel.size());
  matchRecords_.ShrinkToFit();
}
