#include "monitor/cleaning/restored_files.h"

#include <algorithm>
#include <charconv>

#include "common/directory_path.h"
#include "common/gbk_text.h"
#include "common/long_path.h"
#include "monitor/services/console_print.h"
#include "platform/code_page.h"
#include "platform/file_system.h"

namespace {

bool SameFile(const RestoredRecord& record, const plat::FileIdentity& identity) {
  return record.device == identity.device && record.inode == identity.inode &&
         record.size == identity.size && record.modifiedNs == identity.modifiedNs &&
         record.changedNs == identity.changedNs;
}

template <typename Number>
bool TakeNumber(std::string_view* line, Number* value) {
  const char* end = line->data() + line->size();
  const auto [next, error] = std::from_chars(line->data(), end, *value);
  if (error != std::errc() || next == end || *next != ' ') return false;
  line->remove_prefix(static_cast<size_t>(next - line->data()) + 1);
  return true;
}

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
    size_t end = text.find_first_of("\r\n", at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = text.find_first_not_of("\r\n", end);
    if (at == std::string_view::npos) at = text.size();
    RestoredRecord record;
    if (TakeNumber(&line, &record.device) && TakeNumber(&line, &record.inode) &&
        TakeNumber(&line, &record.size) && TakeNumber(&line, &record.modifiedNs) &&
        TakeNumber(&line, &record.changedNs) && !line.empty()) {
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
            std::to_string(record.size) + " " + std::to_string(record.modifiedNs) + " " +
            std::to_string(record.changedNs) + " " + record.path + "\r\n";
  }
  return text;
}

bool RememberRestoredFile(std::string_view executableDirectory,
                          std::u16string_view longPath, const plat::FileIdentity& identity,
                          bool* trimmed) {
  if (trimmed != nullptr) *trimmed = false;
  RestoredRecord added{identity.device,     identity.inode,     identity.size,
                       identity.modifiedNs, identity.changedNs, plat::WideToGbk(longPath)};
  RemoveAll(&added.path, "\\\\?\\");
  // A line break in a name would split the record; such a file is not remembered.
  if (added.path.find_first_of("\r\n") != std::string::npos) return false;
  const std::string file = RecordFilePath(executableDirectory);
  MakeDirectoryPath(CollapsedPath(std::string(executableDirectory) + "\\Config"));
  const plat::FileError written = plat::UpdateFileAtomically(plat::GbkToWide(file), [&](std::string* bytes) {
    std::string_view text(*bytes);
    if (text.size() > kMaxRestoredListBytes) {
      // The newest records are last; the cut line is no record.
      text.remove_prefix(text.size() - kMaxRestoredListBytes);
      text.remove_prefix(std::min(text.size(), text.find('\n') + 1));
      if (trimmed != nullptr) *trimmed = true;
    }
    std::vector<RestoredRecord> records = ParseRestoredRecords(text);
    // Only the newest can stay: the older are not looked up at all.
    if (records.size() >= kMaxRestoredRecords) {
      records.erase(records.begin(),
                    records.end() - static_cast<std::ptrdiff_t>(kMaxRestoredRecords - 1));
    }
    std::vector<RestoredRecord> kept;
    for (RestoredRecord& record : records) {
      plat::FileIdentity now;
      if (record.path != added.path &&
          plat::QueryEntry(LongPathOf(record.path), &now) == plat::EntryKind::kFile &&
          SameFile(record, now)) {
        kept.push_back(std::move(record));
      }
    }
    kept.push_back(added);
    if (kept.size() > kMaxRestoredRecords) {
      kept.erase(kept.begin(), kept.end() - static_cast<std::ptrdiff_t>(kMaxRestoredRecords));
    }
    *bytes = FormatRestoredRecords(kept);
    return true;
  });
  return written == plat::FileError::kNone;
}

RestoredFiles::RestoredFiles(std::string_view executableDirectory)
    : path_(LongPathOf(RecordFilePath(executableDirectory))) {}

void RestoredFiles::Refresh() {
  plat::FileIdentity identity;
  if (plat::QueryEntry(path_, &identity) != plat::EntryKind::kFile) {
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
  if (!plat::ReadRegularFile(path_, kMaxRestoredListBytes + 1, &text, &read)) return;
  records_ = ParseRestoredRecords(text);
  seen_ = true;
  seenIdentity_ = read;
}

void RestoredFiles::FreezeForGroup() {
  frozen_ = false;
  Refresh();
  frozen_ = true;
}

bool RestoredFiles::IsAsRestored(const plat::FileIdentity& identity) {
  if (!frozen_) Refresh();
  for (const RestoredRecord& record : records_) {
    if (SameFile(record, identity)) return true;
  }
  return false;
}

void ReportRestoredFileLeftAlone(MonitorServices& services, const std::string& display) {
  ConsolePrint(services.console, "\r\n文件 %s 是 /Restore 恢复的内容，恢复后未再改动，不作清除", display.c_str());
}

