#pragma once
// What only the building of ChainAutomaton needs, and drops at its end.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "monitor/cleaning/ranked_bits.h"

// The further children by parent, and the records of the marked states by name. The records
// known before the failure targets are (the states of depth 1 to 3, branches, pattern ends; the
// ones the failure walks meet nearly always) are found by rank, the others through an
// open-addressed table; both are merged by name into the automaton's ranked arrays at the end.
class ChainBuildRecords {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;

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
  RankedBits known{0};
  std::vector<Record> knownRecords;  // by rank in `known`
  std::vector<Record> addedRecords;  // the others

  // `names`: ascending, the states with records known now; state names are below `bound`.
  void Start(const std::vector<uint32_t>& names, uint32_t bound) {
    known = RankedBits(bound);
    knownRecords.reserve(names.size());
    for (const uint32_t name : names) {
      known.Add(name);
      knownRecords.push_back(Record{name});
    }
    labels.reserve(edges.size());
    for (const Edge& edge : edges) labels.push_back(edge.label);
    for (uint32_t e = 0; e < edges.size(); ++e) {
      if (edges[e].parent == 0) continue;
      Record& parent = knownRecords[known.Rank(edges[e].parent)];
      if (parent.edgeEnd == 0) parent.edgeBegin = e;
      parent.edgeEnd = e + 1;
    }
    added_.assign(bound / 64 + 1, 0);
    slots_.assign(1024, 0);
  }
  Record* Find(uint32_t state) {
    if (known.Has(state)) return &knownRecords[known.Rank(state)];
    if (!(added_[state >> 6] >> (state & 63) & 1)) return nullptr;
    const size_t mask = slots_.size() - 1;
    for (size_t at = Hash(state) & mask;; at = (at + 1) & mask) {
      if (addedRecords[slots_[at] - 1].state == state) return &addedRecords[slots_[at] - 1];
    }
  }
  // A new record (the state has none yet). Earlier results of Find may no longer hold.
  Record* Add(uint32_t state) {
    if (2 * (addedRecords.size() + 1) > slots_.size()) {
      std::vector<uint32_t>(slots_.size() * 2, 0).swap(slots_);
      for (uint32_t i = 0; i < addedRecords.size(); ++i) Place(addedRecords[i].state, i);
    }
    added_[state >> 6] |= uint64_t{1} << (state & 63);
    addedRecords.push_back(Record{state});
    Place(state, static_cast<uint32_t>(addedRecords.size() - 1));
    return &addedRecords.back();
  }
  // Once every record is made: Find and Add no longer work.
  void DropLookups() {
    std::vector<uint32_t>().swap(slots_);
    std::vector<uint64_t>().swap(added_);
  }

 private:
  static size_t Hash(uint32_t state) {
    return static_cast<size_t>((state * 0x9E3779B97F4A7C15ull) >> 24);
  }
  void Place(uint32_t state, uint32_t index) {
    const size_t mask = slots_.size() - 1;
    size_t at = Hash(state) & mask;
    while (slots_[at] != 0) at = (at + 1) & mask;
    slots_[at] = index + 1;
  }

  std::vector<uint32_t> slots_;   // record index + 1, 0 free
  std::vector<uint64_t> added_;   // a bit a state name: it is in `addedRecords`
};

// The states at most three bytes deep by their bytes, for the building's common case: a state
// whose parent fails to one of them fails to the longest of its own last bytes that is one (or
// to a four-byte state, which a filter of the list's four-byte beginnings rules out nearly
// always). Only when no pattern is shorter than four bytes: none then ends that shallow.
class ShallowStateSets {
 public:
  // `last` points at the last of `length` bytes (at most 4).
  static uint32_t Key(const unsigned char* last, int length) {
    uint32_t key = 0;
    for (int k = length - 1; k >= 0; --k) key = key << 8 | last[-k];
    return key;
  }

  void Allocate() {
    two_.assign(1024, 0);
    three_.assign(size_t{1} << 18, 0);
    four_.assign(size_t{1} << 18, 0);
  }
  // `last`: the last byte of a state of depth 2 or 3.
  void AddState(const unsigned char* last, int depth, uint32_t state) {
    if (depth == 2) Set(&two_, Key(last, 2));
    if (depth == 3) {
      Set(&three_, Key(last, 3));
      names_.emplace_back(Key(last, 3), state);
    }
  }
  // `first`: the first of a pattern's (at least four) bytes.
  void AddBeginning(const unsigned char* first) { Set(&four_, FourHash(Key(first + 3, 4))); }
  // After the last AddState.
  void SortNames() { std::sort(names_.begin(), names_.end()); }

  // False when no pattern begins with the four bytes ending at `last`; true may be a collision.
  bool MayBeginPattern(const unsigned char* last) const {
    return Bit(four_, FourHash(Key(last, 4)));
  }
  // The longest of the last 1 to `most` (at most 3) bytes ending at `last` that is a state.
  int Longest(const uint32_t* root, const unsigned char* last, int most) const {
    if (most >= 3 && Bit(three_, Key(last, 3))) return 3;
    if (most >= 2 && Bit(two_, Key(last, 2))) return 2;
    return most >= 1 && root[last[0]] != 0 ? 1 : 0;
  }
  // The state of three bytes (one of AddState's).
  uint32_t StateOfThree(const unsigned char* last) const {
    return std::lower_bound(names_.begin(), names_.end(), std::make_pair(Key(last, 3), 0u))
        ->second;
  }

 private:
  static bool Bit(const std::vector<uint64_t>& bits, uint32_t n) {
    return (bits[n >> 6] >> (n & 63) & 1) != 0;
  }
  static void Set(std::vector<uint64_t>* bits, uint32_t n) {
    (*bits)[n >> 6] |= uint64_t{1} << (n & 63);
  }
  static uint32_t FourHash(uint32_t key) { return (key * 0x9E3779B1u) >> 8; }

  std::vector<uint64_t> two_;    // 65,536 bits: the two-byte states
  std::vector<uint64_t> three_;  // 2^24 bits: the three-byte states
  std::vector<uint64_t> four_;   // 2^24 bits: hashes of the four-byte beginnings of patterns
  std::vector<std::pair<uint32_t, uint32_t>> names_;  // three bytes, state: sorted
};
