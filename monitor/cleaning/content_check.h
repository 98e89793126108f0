#pragma once
// What decides whether a script file is cleaned at all, shared by the cleaning of one file and
// the look-ahead of a pass over many.
#include <cstdint>
#include <string>
#include <string_view>

#include "monitor/cleaning/pattern_removal.h"

namespace plat {
struct Folder;
}


// Empty files and files of 4 GiB, of `maxFileSize` bytes or more are left alone.
bool WithinSizeRules(uint64_t size, uint64_t maxFileSize);
// The header of Jet (Access) database files, versions 4 and 3.
bool IsDatabase(std::string_view content);
// Text is cleaned; a database or anything with a NUL byte is not.
bool IsCleanableText(std::string_view content);

// Reads the file as the cleaning would and says whether the cleaning would find anything, so
// that a pass over a clean tree reads each file once and only the few with a finding go
// through the cleaning (which reads them again and checks they are still what was read).
enum class LookAhead { kNotExamined, kSkipped, kClean, kFound };
LookAhead LookForPatterns(const CleaningPatterns& patterns, uint64_t maxFileSize,
                          std::u16string_view longPath, uint64_t* bytesRead);
// The same for the entry `name` of a folder a pass opened, read into `*buffer` (reused from one
// file to the next, as for plat::ReadRegularFileIn).
LookAhead LookForPatternsIn(const CleaningPatterns& patterns, uint64_t maxFileSize,
                            const plat::Folder& folder, std::u16string_view name,
                            std::string* buffer, uint64_t* bytesRead);
