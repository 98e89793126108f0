/*
 * Filters file changes by name and path and queues those worth cleaning. A change must have a
 * listed extension, lie outside the excluded directories and belong to an existing file before it
 * is counted as scanned. The table of handled files is asked next, and only what it does not know
 * reaches the event queue. The name and exclusion rules need no tables of changes, so they can be
 * used on their own.
 */
#include "monitor/intake/change_classification.h"

#include <string>

#include "common/long_path.h"

namespace {

constexpr size_t kMaxArgumentLength = 32767;

char16_t LowerAscii(char16_t c) {
  return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

// One left-to-right pass replacing non-overlapping occurrences, as a string class's Replace
// does; a run of four backslashes therefore needs two passes to become one.
std::u16string ReplaceAll(std::u16string_view text, std::u16string_view from,
                          std::u16string_view to) {
  std::u16string result;
  result.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    size_t hit = text.find(from, pos);
    if (hit == std::u16string_view::npos) break;
    result.append(text.substr(pos, hit - pos));
    result.append(to);
    pos = hit + from.size();
  }
  result.append(text.substr(pos));
  return result;
}

// A table field filled to its last character has no terminator, so the scan stops at the field's
// size. The view points into the table and must not outlive it.
std::u16string_view EntryText(const char16_t* text, size_t room) {
  size_t n = 0;
  while (n < room && text[n] != u'\0') ++n;
  return std::u16string_view(text, n);
}

// An entry is compared with the end of the extension, ignoring ASCII case, so "asp" and ".asp"
// both match ".ASP".
bool MatchesExtension(std::u16string_view entry, std::u16string_view extension) {
  if (entry == u"*" || entry == u"*.*") return true;
  if (entry.size() > extension.size()) return false;
  std::u16string_view tail = extension.substr(extension.size() - entry.size());
  for (size_t i = 0; i < entry.size(); ++i) {
    if (LowerAscii(entry[i]) != LowerAscii(tail[i])) return false;
  }
  return true;
}

bool HasScriptExtension(const MonitorConfiguration& config, std::u16string_view extension) {
  size_t entries = RecordsInUse(config.extensions);
  for (size_t i = 0; i < entries; ++i) {
    if (MatchesExtension(EntryText(config.extensions[i].extension, kExtensionRoom), extension)) {
      return true;
    }
  }
  return false;
}

template <size_t N>
bool InExcludedDirectory(const DirectoryRecord (&table)[N], std::u16string_view lowered) {
  size_t entries = RecordsInUse(table);
  for (size_t i = 0; i < entries; ++i) {
    std::u16string_view pattern = EntryText(table[i].lowered, kPathRoom);
    // A pattern with wildcards must match the whole path, while a plain one need only be its
    // beginning.
    if (pattern.find_first_of(u"*?") != std::u16string_view::npos) {
      if (MatchWildcard(pattern, lowered) == 1) return true;
    } else if (lowered.substr(0, pattern.size()) == pattern) {
      // No directory boundary is required: d:\web also covers d:\website.
      return true;
    }
  }
  return false;
}

}  // namespace

int ClassifyChangeEvent(IntakeContext& context, std::u16string_view directory,
                        std::u16string_view name, const char* actionLabel, int exists) {
  if (directory.empty() || directory.size() > kMaxArgumentLength || name.empty() ||
      name.size() > kMaxArgumentLength || actionLabel == nullptr) {
    return 0;
  }

  std::u16string fullPath;
  if (!IsListedScriptFile(context.config, directory, name, &fullPath)) return 1;
  if (exists != 1) return 1;
  {
    // Counted before the handled check, so recently handled files add to the figure too.
    std::lock_guard<std::mutex> guard(context.statistics.lock);
    ++context.statistics.scanned;
  }
  // No size is known here, so 0 is passed: a kHandledText record matches only if its size is 0, a
  // record of another mode by path alone. A match also renews the record's time.
  if (context.handled.IsRecentlyHandled(fullPath, 0)) return 1;
  // A path already queued only gets a new time, so repeated changes restart its quiet period.
  context.events.QueueChangeEvent(fullPath);
  return 2;
}

bool IsListedScriptFile(const MonitorConfiguration& config, std::u16string_view directory,
                        std::u16string_view name, std::u16string* fullPath) {
  // Two passes reduce up to four backslashes in a row to one. Only the extension test uses this
  // copy; the full path is built from the name as given.
  std::u16string collapsed = ReplaceAll(ReplaceAll(name, u"\\\\", u"\\"), u"\\\\", u"\\");
  size_t dot = collapsed.rfind(u'.');
  if (dot == std::u16string::npos) return false;
  std::u16string_view extension = std::u16string_view(collapsed).substr(dot);
  // The marker holds no dot, so one appended after the extension falls within this part. An entry
  // of "*" would otherwise list such a name.
  if (extension.find(kRenameMarker) != std::u16string_view::npos) return false;
  if (!HasScriptExtension(config, extension)) return false;

  fullPath->assign(directory);
  if (directory.size() >= 2 && directory.back() != u'\\') *fullPath += u'\\';
  fullPath->append(name);
  return !IsExcludedPath(config, *fullPath);
}

bool IsExcludedPath(const MonitorConfiguration& config, std::u16string_view fullPath) {
  // The comparison below is exact, so the path is first brought to the tables' form: no long-path
  // prefix, ASCII letters in lower case.
  std::u16string lowered = ReplaceAll(fullPath, kLongPathPrefix, u"");
  for (char16_t& c : lowered) c = LowerAscii(c);
  return InExcludedDirectory(config.builtinExclusions, lowered) ||
         InExcludedDirectory(config.userExclusions, lowered);
}

int MatchWildcard(std::u16string_view pattern, std::u16string_view text) {
  size_t p = 0;
  size_t t = 0;
  // Up to the first "*" there is nothing to retry, so a mismatch is final. If text remains
  // afterwards, the pattern stands at a "*", and the resume positions are set before they are
  // used.
  while (t < text.size() && (p == pattern.size() || pattern[p] != u'*')) {
    if (p == pattern.size() || (pattern[p] != u'?' && pattern[p] != text[t])) return 0;
    ++p;
    ++t;
  }
  size_t resumePattern = 0;
  size_t resumeText = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == u'*') {
      if (++p == pattern.size()) return 1;
      resumePattern = p;
      resumeText = t + 1;
    } else if (p < pattern.size() && (pattern[p] == u'?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else {
      // On a mismatch the latest "*" takes in one more character and the pattern behind it is
      // tried again. With "a*bc" and "abbc", "bc" fails at the first b and matches from the
      // second.
      p = resumePattern;
      t = resumeText++;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  // Only trailing "*" may be left when the text ends, since they match nothing as well.
  return p == pattern.size() ? 1 : 0;
}
