#include "monitor/cleaning/backup_copy.h"

#include <ctime>
#include <string>
#include <vector>

#include "common/long_path.h"
#include "platform/backup_files.h"
#include "platform/code_page.h"
#include "platform/file_rewrite.h"

namespace {

// A directory name must fit the 260-character room of one path component.
constexpr size_t kComponentRoom = 260;
// The original's component table: a path deeper than this is never created.
constexpr size_t kMaxComponents = 887;
// The original paused after each new directory so the file system had settled before the next
// level was made inside it.
constexpr unsigned kPauseAfterCreateMs = 10;

void RemoveAll(std::u16string* text, std::u16string_view what) {
  for (size_t at = text->find(what); at != std::u16string::npos; at = text->find(what, at)) {
    text->erase(at, what.size());
  }
}

}  // namespace

int ProbeLongPath(std::u16string_view longPath) {
  if (longPath.size() > kMaxLongPath || !IsLongDrivePath(longPath)) return 0;
  switch (plat::QueryEntry(longPath, nullptr)) {
    case plat::EntryKind::kDirectory:
      return 2;
    case plat::EntryKind::kFile:
    case plat::EntryKind::kOther:  // a link never stands in for a directory of the backup tree
      return 1;
    case plat::EntryKind::kMissing:
      return 3;
    case plat::EntryKind::kPathMissing:
      return 4;
    case plat::EntryKind::kError:
      return 0;
  }
  return 0;
}

int MakeLongDirectoryPath(plat::Clock& clock, std::u16string_view longPath) {
  if (longPath.size() > kMaxLongPath || !IsLongDrivePath(longPath)) return 0;
  try {
    std::u16string work(longPath);
    RemoveAll(&work, kLongPathPrefix);
    size_t slash = work.find_last_of(u'\\');
    if (slash == std::u16string::npos) return 0;
    work.resize(slash);
    std::vector<std::u16string> components;
    size_t start = 0;
    while (start <= work.size()) {
      size_t end = work.find(u'\\', start);
      if (end == std::u16string::npos) end = work.size();
      if (end > start) {
        if (end - start >= kComponentRoom) return 0;
        components.emplace_back(work.substr(start, end - start));
        if (components.size() > kMaxComponents) return 0;
      }
      start = end + 1;
    }
    if (components.empty()) return 0;
    std::u16string running = std::u16string(kLongPathPrefix) + components[0];
    for (size_t i = 1; i < components.size(); ++i) {
      running += u"\\" + components[i];
      int probe = ProbeLongPath(running);
      if (probe == 0) return 0;
      if (probe == 2) continue;
      if (plat::MakePrivateDirectory(running) != plat::FileError::kNone) return 0;
      clock.SleepMs(kPauseAfterCreateMs);
    }
    return components.size() > 1 ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

void MakeBackupCopy(plat::Clock& clock, std::u16string_view longPath) {
  char date[32] = "";
  std::tm local{};
  std::u16string folder;
  if (clock.LocalTime(clock.Now(), &local) && std::strftime(date, sizeof date, "%Y-%m-%d", &local) != 0) {
    folder = plat::GbkToWide(date);
  } else {
    folder = u"0";
  }
  std::u16string target(longPath);
  size_t at = target.find(u":\\");
  if (at == std::u16string::npos) return;
  target.replace(at, 2, u":\\__repfile_backup\\" + folder + u"\\");
  MakeLongDirectoryPath(clock, target);
  plat::CopyToNewPrivateFile(longPath, target);
}
