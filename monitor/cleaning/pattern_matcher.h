#pragma once
// What the cleaning asks of an engine over a list of patterns, whichever engine a list was given:
// whether any pattern occurs, which ones do, where the first occurrence lies, and the removal of
// what the list's own pass left. Each call is a whole scan, so one virtual call costs nothing
// beside it; the engines keep their byte loops to themselves.
//
// A pattern's terminal names what it matches: patterns with the same bytes share one, so that a
// mark or a match says which patterns it stands for without the engine keeping the list.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct PatternMatch {
  size_t begin;
  size_t length;
  uint32_t terminal;
};

class PatternMatcher {
 public:
  static constexpr uint32_t kNoTerminal = UINT32_MAX;

  virtual ~PatternMatcher() = default;

  // By pattern, in list order: its terminal, kNoTerminal for one the engine ignores (empty).
  virtual std::span<const uint32_t> Terminals() const = 0;
  virtual size_t TerminalCount() const = 0;
  // The longest pattern's length (1 for none): an occurrence that a change to a text made lies
  // within this many bytes, less one, of the change.
  virtual uint32_t MaxLength() const = 0;

  // Stops at the first occurrence. Safe to call from several threads at once, as are the others.
  virtual bool ContainsAny(std::string_view text) const = 0;
  // Sets (*present)[t] for the terminal t of every pattern that occurs, leaving other marks as
  // they are (the vector is first grown to TerminalCount() entries).
  virtual void MarkPresent(std::string_view text, std::vector<uint8_t>* present) const = 0;
  // Of the occurrences lying wholly in text[from, size) (`from` at most the size), the one that
  // begins first and, of those beginning there, the longest, as a pass that removes matched
  // spans takes them; its terminal is that pattern's.
  virtual std::optional<PatternMatch> FindLeftmostLongest(std::string_view text,
                                                          size_t from) const = 0;
  // The list's second stage: the text goes to an output a byte at a time, and whenever a
  // pattern ends at the top of the output, the longest one ending there is dropped. The result
  // holds no pattern; returns the number of drops.
  virtual int32_t RemoveByStack(std::string* text) const = 0;
};
