#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/pattern_list.h"
#include "platform/clock.h"

// The list files below the executable directory (one spelling for both programs).
inline constexpr std::string_view kDirectoryListFile = "\\Config\\FmRepDir.txt";
inline constexpr std::string_view kScriptListFile = "\\Config\\FmRepScript.txt";
inline constexpr std::string_view kContentListFile = "\\Config\\FmRepFileInfo.txt";
inline constexpr std::string_view kUserExclusionListFile = "\\Config\\FMRepExDir.txt";

inline constexpr uint64_t kMaxListFileBytes = 104857599;
inline constexpr size_t kMaxListEntries = 1000;
inline constexpr size_t kMaxPatternBytes = 8192;

// The whole file (1 to 104,857,599 bytes) as it is, zero bytes included. 1, or 0 with an empty
// text. Opens share-deny-write and waits out the other program's writing (31 x 100 ms).
int ReadTextFile(plat::Clock& clock, std::string_view path, std::string* text);
// ReadTextFile's result given to `piece` in pieces as it is read (the first piece with the file's
// length), for a file too long to hold whole beside what it is turned into. 1 or 0 as
// ReadTextFile; pieces may have been given before a 0.
int ReadTextFileInPieces(plat::Clock& clock, std::string_view path,
                         const std::function<void(std::string_view piece, uint64_t fileLength)>& piece);
// Reads the whole file into a zeroed buffer of at least its length + 10 bytes. 1 or 0.
int ReadFileIntoBuffer(plat::Clock& clock, std::string_view path, char* buffer, size_t capacity,
                       uint64_t* bytesRead);
// The entries of a plain list file whose trimmed length is minimum..maximum bytes, the first
// 1,000 of them, optionally lowered. 1 when at least one entry was accepted; 0 otherwise (the
// list is emptied, or left as it was when the file could not be read).
int ReadListFile(plat::Clock& clock, std::string_view path, size_t minimum, size_t maximum,
                 bool lower, std::vector<std::string>* entries);
// The patterns of a decoded content text: entries of minimum..maximum bytes, each kept only the
// first time it appears ignoring the case of ASCII letters. 0 for a bad text or range;
// otherwise 1, also when no pattern was accepted.
int SplitCleaningPatterns(std::string_view text, uint32_t minimum, uint32_t maximum,
                          std::vector<std::string>* patterns, uint32_t* count);
// The same, the patterns made in the text's own buffer, which the list takes over (`text` is
// left empty): a list of tens of megabytes is never held twice.
int SplitCleaningPatterns(std::string* text, uint32_t minimum, uint32_t maximum,
                          PatternList* patterns, uint32_t* count);

// Calls `visit` with each entry of a list text: split at runs of CR and LF, white space trimmed
// at both ends (entries that trim to nothing included), until `visit` returns false.
void ForEachListEntry(std::string_view text, const std::function<bool(std::string_view)>& visit);
