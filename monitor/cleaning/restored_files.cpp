/*
 * Keeps a bounded text list of restored files and tells whether a file still has an identity
 * recorded there. Every change to the list goes through one atomic update that parses it, drops
 * stale records, appends the new one if there is one and formats the rest back. The reading side
 * caches the parsed list under a lock and parses it again only when the list file's own identity
 * has changed. Both sides use the same parser and the same identity comparison.
 */
#include "monitor/cleaning/restored_files.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <thread>

#include "common/directory_path.h"
#include "common/gbk_text.h"
#include "common/long_path.h"
#include "monitor/services/console_print.h"
#include "platform/code_page.h"
#include "platform/file_system.h"

namespace {

// Looks at an oversized or unreadable record file end with the view it had.
constexpr int kReadAttempts = 100;

// Compares identity only; the path plays no part, so callers that care about it compare it
// themselves.
bool SameFile(const RestoredRecord& record, const plat::FileIdentity& identity) {
  if (record.device != identity.device || record.inode != identity.inode ||
      record.size != identity.size) {
    return false;
  }
  // Both ends of the span count: for 100..160, times of 100 and 160 match, and 161 in either time
  // does not.
  if (record.coming) {
    const auto within = [&](int64_t ns) { return ns >= record.modifiedNs && ns <= record.changedNs; };
    return within(identity.modifiedNs) && within(identity.changedNs);
  }
  return record.modifiedNs == identity.modifiedNs && record.changedNs == identity.changedNs;
}

// A number followed by `separator`.
template <typename Number>
bool TakeNumber(std::string_view* line, Number* value, std::string_view separator = " ") {
  // From "12 34 x" this takes 12 and leaves "34 x". On failure the line is not advanced, which
  // lets a caller try another form, but the value may already be overwritten.
  const char* end = line->data() + line->size();
  const auto [next, error] = std::from_chars(line->data(), end, *value);
  if (error != std::errc() || !std::string_view(next, end).starts_with(separator)) return false;
  line->remove_prefix(static_cast<size_t>(next - line->data()) + separator.size());
  return true;
}

// Both times, or the span of a coming file's.
bool TakeTimes(std::string_view* line, RestoredRecord* record) {
  // The span form is tried on a copy: for "5 9 x" the missing ".." leaves the line still at 5 for
  // the exact form below.
  std::string_view rest = *line;
  if (TakeNumber(&rest, &record->modifiedNs, "..")) {
    record->coming = true;
    if (!TakeNumber(&rest, &record->changedNs) || record->changedNs < record->modifiedNs) return false;
    *line = rest;
    return true;
  }
  return TakeNumber(line, &record->modifiedNs) && TakeNumber(line, &record->changedNs);
}

// Inverse of the prefix removal in UpdateRecords: stored paths need the prefix back before they
// are looked up.
std::u16string LongPathOf(std::string_view gbkDrivePath) {
  return std::u16string(kLongPathPrefix) + plat::GbkToWide(gbkDrivePath);
}

std::string RecordFilePath(std::string_view executableDirectory) {
  return CollapsedPath(std::string(executableDirectory) + std::string(kRestoredListFile));
}

}  // namespace

std::vector<RestoredRecord> ParseRestoredRecords(std::string_view text) {
  std::vector<RestoredRecord> records;
  for (size_t at = 0; at < text.size();) {
    // CR and LF both end a line and runs of them are skipped together, so a CR LF pair yields no
    // empty line between records.
    size_t end = text.find_first_of("\r\n", at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = text.find_first_not_of("\r\n", end);
    if (at == std::string_view::npos) at = text.size();
    RestoredRecord record;
    // The path is whatever remains after the numbers, so it may contain spaces; that is why it
    // comes last in the line.
    if (TakeNumber(&line, &record.device) && TakeNumber(&line, &record.inode) &&
        TakeNumber(&line, &record.size) && TakeTimes(&line, &record) && !line.empty()) {
      record.path.assign(line);
      records.push_back(std::move(record));
    }
  }
  return records;
}

std::string FormatRestoredRecords(const std::vector<RestoredRecord>& records) {
  std::string text;
  for (const RestoredRecord& record : records) {
    text += std::to_string(record.device) + " " + std::to_string(record.inode) + " " +
            std::to_string(record.size) + " " + std::to_string(record.modifiedNs) +
            (record.coming ? ".." : " ") + std::to_string(record.changedNs) + " " + record.path +
            "\r\n";
  }
  return text;
}

namespace {

// Puts `added` (when given) in place of the record of its path.
bool UpdateRecords(std::string_view executableDirectory, std::u16string_view longPath,
                   const RestoredRecord* added, bool* trimmed) {
  // Set before any early return, so the caller never reads a stale value.
  if (trimmed != nullptr) *trimmed = false;
  std::string path = plat::WideToGbk(longPath);
  RemoveAll(&path, "\\\\?\\");
  // A line break in a name would split the record; such a file is not remembered.
  if (path.find_first_of("\r\n") != std::string::npos) return false;
  const std::string file = RecordFilePath(executableDirectory);
  MakeDirectoryPath(CollapsedPath(std::string(executableDirectory) + "\\Config"));
  const plat::FileError written = plat::UpdateFileAtomically(plat::GbkToWide(file), [&](std::string* bytes) {
    std::string_view text(*bytes);
    if (text.size() > kMaxRestoredListBytes) {
      // The newest records are last; the cut line is no record.
      text.remove_prefix(text.size() - kMaxRestoredListBytes);
      // Drops everything through the first line feed, even when the cut fell exactly on a record's
      // start. With no line feed, npos + 1 wraps to 0 and nothing more is removed.
      text.remove_prefix(std::min(text.size(), text.find('\n') + 1));
      if (trimmed != nullptr) *trimmed = true;
    }
    std::vector<RestoredRecord> records = ParseRestoredRecords(text);
    // Only the newest can stay: the older are not looked up at all.
    if (records.size() >= kMaxRestoredRecords) {
      // Leaves 199 so that the added record makes 200: of 250 records the first 51 go. This also
      // limits the file lookups below to 199 for each update.
      records.erase(records.begin(),
                    records.end() - static_cast<std::ptrdiff_t>(kMaxRestoredRecords - 1));
    }
    std::vector<RestoredRecord> kept;
    for (RestoredRecord& record : records) {
      plat::FileIdentity now;
      // The path is compared first, so the old record of this path goes without a lookup. A record
      // whose file is gone, or is no longer a regular file, goes too.
      if (record.path != path &&
          plat::QueryEntry(LongPathOf(record.path), &now) == plat::EntryKind::kFile &&
          SameFile(record, now)) {
        kept.push_back(std::move(record));
      }
    }
    // Without an added record the update only removes, which is how ForgetRestoredFile works.
    // Appending at the end keeps the list ordered oldest to newest, as the trimming from the front
    // requires.
    if (added != nullptr) {
      kept.push_back(*added);
      kept.back().path = path;
    }
    if (kept.size() > kMaxRestoredRecords) {
      kept.erase(kept.begin(), kept.end() - static_cast<std::ptrdiff_t>(kMaxRestoredRecords));
    }
    *bytes = FormatRestoredRecords(kept);
    return true;
  });
  return written == plat::FileError::kNone;
}

}  // namespace

bool RememberRestoredFile(std::string_view executableDirectory,
                          std::u16string_view longPath, const plat::FileIdentity& identity,
                          bool* trimmed) {
  // The path stays empty here; UpdateRecords fills in the converted one.
  const RestoredRecord added{identity.device,     identity.inode,     identity.size,
                             identity.modifiedNs, identity.changedNs, false, {}};
  return UpdateRecords(executableDirectory, longPath, &added, trimmed);
}

bool RememberComingRestoredFile(std::string_view executableDirectory,
                                std::u16string_view longPath, const plat::ComingIdentity& coming,
                                bool* trimmed) {
  // The span's end goes where the exact time would: a start of 5 s gives an end of 65 s, both kept
  // in nanoseconds.
  const RestoredRecord added{coming.device,      coming.inode, coming.size, coming.notBeforeNs,
                             coming.notBeforeNs + kComingSpanNs, true, {}};
  return UpdateRecords(executableDirectory, longPath, &added, trimmed);
}

void ForgetRestoredFile(std::string_view executableDirectory, std::u16string_view longPath) {
  UpdateRecords(executableDirectory, longPath, nullptr, nullptr);
}

RestoredFiles::RestoredFiles(std::string_view executableDirectory)
    : path_(LongPathOf(RecordFilePath(executableDirectory))) {}

// Called with lock_ held. After 100 failed reads, with 1 ms sleeps between them, it gives up and
// the earlier records stay in use.
void RestoredFiles::Refresh() {
  // A read fails while an update holds the lock on the file it opened; that update's rename
  // is a moment away, and the next look finds its file.
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    plat::FileIdentity identity;
    if (plat::QueryEntry(path_, &identity) != plat::EntryKind::kFile) {
      // Without a list file nothing counts as restored; clearing seen_ makes the next file that
      // appears be read whatever its identity.
      seen_ = false;
      records_.clear();
      return;
    }
    if (seen_ && identity.inode == seenIdentity_.inode && identity.device == seenIdentity_.device &&
        identity.changedNs == seenIdentity_.changedNs && identity.size == seenIdentity_.size) {
      return;
    }
    std::string text;
    plat::FileIdentity read;
    // The file is only ever replaced whole, so a read sees one version of it.
    if (plat::ReadRegularFile(path_, kMaxRestoredListBytes + 1, &text, &read)) {
      records_ = ParseRestoredRecords(text);
      seen_ = true;
      // Keeps the identity that came with the read, not the one queried above, since the list may
      // have been replaced between the two calls.
      seenIdentity_ = read;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

bool RestoredFiles::IsAsRestored(const plat::FileIdentity& identity) {
  // Held through the search as well as the refresh, because another thread's refresh would replace
  // records_ while it is being walked.
  std::lock_guard<std::mutex> hold(lock_);
  Refresh();
  for (const RestoredRecord& record : records_) {
    if (SameFile(record, identity)) return true;
  }
  return false;
}

void ReportRestoredFileLeftAlone(MonitorServices& services, const std::string& display) {
  ConsolePrint(services.console, "\r\n文件 %s 是 /Restore 恢复的内容，恢复后未再改动，不作清除", display.c_str());
}

