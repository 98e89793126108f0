/*
 * Reads list files from disk and cuts their text into entries. A file is opened without admitting
 * writers, measured through the open handle and then read whole, in pieces or into a caller's
 * buffer; a length outside the limits or a short read ends in 0. ReadListFile and
 * SplitCleaningPatterns both cut through ForEachListEntry, so they agree on what an entry is: the
 * first filters by length and caps the count, the second drops case-blind duplicates and packs the
 * rest in place. No state is kept between calls.
 */
#include "config/list_files.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "common/file_access.h"
#include "common/gbk_text.h"
#include "common/shared_open.h"
#include "config/case_blind_index.h"
#include "platform/code_page.h"
#include "platform/file_system.h"

namespace {

constexpr size_t kMaxPath = 259;
// Room demanded beyond the file's length: a 100-byte file needs a buffer of 110. As the buffer is
// zeroed first, at least ten zero bytes follow the content.
constexpr size_t kSlack = 10;
constexpr size_t kMaxPatternCandidate = 1048575;
constexpr size_t kReadPieceBytes = size_t{1} << 20;

// Opens for reading while letting other readers in but no writer; the other program's writer
// is waited out.
bool OpenForReading(plat::Clock& clock, std::string_view path, plat::File* file) {
  return OpenSharedFile(clock, plat::GbkToWide(path), plat::Access::kRead, plat::Share::kRead,
                        plat::Disposition::kOpenExisting, file) == plat::FileError::kNone;
}

bool ReadExactly(plat::File& file, char* buffer, uint64_t length) {
  // A short read counts as a failure, so callers never work on a partly filled buffer as if it
  // were the file.
  size_t got = 0;
  return file.Read(buffer, static_cast<size_t>(length), &got) && got == length;
}

// Opens a list file and tells its length, when it is one a list may be (1 to 104,857,599 bytes).
bool OpenListFile(plat::Clock& clock, std::string_view path, plat::File* file, uint64_t* length) {
  if (path.empty() || path.size() > kMaxPath) return false;
  if (!OpenForReading(clock, path, file)) return false;
  return file->Size(length) && *length >= 1 && *length <= kMaxListFileBytes;
}

}  // namespace

void ForEachListEntry(std::string_view text, const std::function<bool(std::string_view)>& visit) {
  size_t pos = 0;
  while (pos < text.size()) {
    // Skipping the whole run of breaks means empty lines produce no entry, while a line of blanks
    // still reaches `visit` as an empty one. The views point into `text`, which must stay
    // allocated and in place during the walk.
    size_t start = text.find_first_not_of("\r\n", pos);
    if (start == std::string_view::npos) return;
    size_t stop = text.find_first_of("\r\n", start);
    if (stop == std::string_view::npos) stop = text.size();
    pos = stop;
    if (!visit(TrimBlanks(text.substr(start, stop - start)))) return;
  }
}

int ReadTextFile(plat::Clock& clock, std::string_view path, std::string* text) {
  text->clear();
  plat::File file;
  uint64_t length = 0;
  if (!OpenListFile(clock, path, &file, &length)) return 0;
  // The allocation can approach 100 MB; running out of memory becomes a plain 0 with an empty
  // text.
  try {
    text->assign(static_cast<size_t>(length), '\0');
    if (!ReadExactly(file, text->data(), length)) {
      text->clear();
      return 0;
    }
    return 1;
  } catch (...) {
    text->clear();
    return 0;
  }
}

int ReadTextFileInPieces(plat::Clock& clock, std::string_view path,
                         const std::function<void(std::string_view piece, uint64_t fileLength)>& piece) {
  plat::File file;
  uint64_t length = 0;
  if (!OpenListFile(clock, path, &file, &length)) return 0;
  // Exceptions thrown by `piece` end here too, so a callback that runs out of memory gives 0.
  try {
    // A file of 2,500,000 bytes comes as two pieces of 1,048,576 and one of 402,848. The length is
    // at least 1, so the buffer is never empty and the loop always advances.
    std::vector<char> buffer(static_cast<size_t>(std::min<uint64_t>(length, kReadPieceBytes)));
    for (uint64_t done = 0; done < length;) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(length - done, buffer.size()));
      if (!ReadExactly(file, buffer.data(), want)) return 0;
      // The next read overwrites this buffer, so `piece` must copy whatever it wants to keep.
      piece(std::string_view(buffer.data(), want), length);
      done += want;
    }
    return 1;
  } catch (...) {
    return 0;
  }
}

int ReadFileIntoBuffer(plat::Clock& clock, std::string_view path, char* buffer, size_t capacity,
                       uint64_t* bytesRead) {
  if (path.empty() || buffer == nullptr || capacity == 0) return 0;
  plat::File file;
  if (!OpenForReading(clock, path, &file)) return 0;
  uint64_t length = 0;
  if (!file.Size(&length) || length < 1 || length > kMaxListFileBytes ||
      capacity < length + kSlack) {
    return 0;
  }
  std::memset(buffer, 0, capacity);
  if (!ReadExactly(file, buffer, length)) return 0;
  *bytesRead = length;
  return 1;
}

int ReadListFile(plat::Clock& clock, std::string_view path, size_t minimum, size_t maximum,
                 bool lower, std::vector<std::string>* entries) {
  uint64_t size = 0;
  if (path.size() < 4 || path.size() > kMaxPath || !PathExists(path) ||
      !QueryFileSize(path, &size) || size < 1 || size > kMaxListFileBytes) {
    return 0;
  }
  // The file may change between the size query and the opening. If it grew, this capacity is too
  // small for ReadFileIntoBuffer; if it shrank, `got` differs from `size`. Both give 0 with
  // `entries` untouched.
  const size_t capacity = static_cast<size_t>(size) + kSlack;
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[capacity]);
  uint64_t got = 0;
  if (!buffer || !ReadFileIntoBuffer(clock, path, buffer.get(), capacity, &got) || got != size) {
    return 0;
  }
  std::string text(buffer.get(), static_cast<size_t>(got));
  if (lower) text = LowerAscii(text);

  std::vector<std::string> collected;
  ForEachListEntry(text, [&](std::string_view entry) {
    if (entry.size() >= minimum && entry.size() <= maximum) collected.emplace_back(entry);
    // Only accepted entries count towards the limit; those of unsuitable length do not use it up.
    return collected.size() < kMaxListEntries;
  });
  *entries = std::move(collected);
  return entries->empty() ? 0 : 1;
}

int SplitCleaningPatterns(std::string_view text, uint32_t minimum, uint32_t maximum,
                          std::vector<std::string>* patterns, uint32_t* count) {
  std::string bytes(text);
  PatternList list;
  const int result = SplitCleaningPatterns(&bytes, minimum, maximum, &list, count);
  // Runs after a refusal as well, so the caller's old patterns are replaced by an empty list.
  patterns->assign(list.begin(), list.end());
  return result;
}

int SplitCleaningPatterns(std::string* text, uint32_t minimum, uint32_t maximum,
                          PatternList* patterns, uint32_t* count) {
  patterns->clear();
  *count = 0;
  std::string bytes;
  // The caller's text is taken before the checks, so it is gone even when the result is 0.
  bytes.swap(*text);
  if (bytes.empty() || bytes.size() > kMaxListFileBytes || maximum <= minimum) return 0;

  // Duplicates are found through a hash of the folded form rather than by comparing every new
  // entry with every accepted one: a list of 200,000 lines stays a matter of milliseconds.
  const size_t lines = static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '\n')) + 1;
  CaseBlindIndex accepted(lines);
  std::vector<uint32_t> ends;
  ends.reserve(lines);
  // Finds accepted entry `n` from the end offsets alone. With a minimum of 1, "ab\r\nAB\r\ncde"
  // keeps "ab" and "cde": the latter moves from offset 8 to 2, `ends` becomes {2, 5}, and entry 1
  // is bytes 2 to 5.
  const auto stored = [&](uint32_t n) {
    const uint32_t begin = n == 0 ? 0 : ends[n - 1];
    return std::string_view(bytes.data() + begin, ends[n] - begin);
  };
  // Accepted entries are moved down to the front, end to end: only over bytes already read.
  uint32_t write = 0;
  ForEachListEntry(bytes, [&](std::string_view entry) {
    if (entry.empty() || entry.size() > kMaxPatternCandidate || entry.size() < minimum ||
        entry.size() > maximum) {
      return true;
    }
    // The number given to Insert is the index the entry is about to get in `ends`, so each
    // successful insert must be followed by exactly one push_back.
    if (accepted.Insert(entry, static_cast<uint32_t>(ends.size()), stored)) {
      // Source and target can overlap when little has been dropped so far, hence memmove.
      std::memmove(bytes.data() + write, entry.data(), entry.size());
      write += static_cast<uint32_t>(entry.size());
      ends.push_back(write);
      ++*count;
    }
    return true;
  });
  ends.shrink_to_fit();
  *patterns = PatternList(std::move(bytes), std::move(ends));
  return 1;
}
