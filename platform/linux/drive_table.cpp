/*
 * Translates between drive paths and Linux paths through a table of up to 26 mapped directories.
 * The table is parsed from an ini text beside the executable, or is the default of C: over the
 * whole tree, and the running program loads its own once on first use. Path conversion picks a
 * root by letter, or by longest prefix in the other direction, and then converts one name at a
 * time. The two name converters must stay exact inverses for host names, since a converted path is
 * used to reach the same file again.
 */
#include "platform/linux/drive_table.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "platform/linux/utf8.h"

namespace plat::host {

namespace {

// A reserved character is shifted up by this base: "\" (0x5C) travels as U+F05C.
constexpr char16_t kReservedBase = 0xF000;
// Added only to bytes from 0x80 up, so escapes lie in U+DC80 to U+DCFF: byte 0xFF becomes U+DCFF.
// Decoded UTF-8 never yields a lone surrogate, so the two cannot be confused.
constexpr char16_t kRawByteBase = 0xDC00;

// Characters a Linux name may hold but a drive path cannot carry inside a name.
bool IsReservedInName(char32_t c) {
  switch (c) {
    case '\\': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
      return true;
    default:
      return false;
  }
}

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Length of the valid UTF-8 sequence at `s` (shortest form, no surrogates, at most U+10FFFF),
// 0 when the bytes there are not one.
size_t ValidSequenceLength(std::string_view s, char32_t* code) {
  // Reads the first byte unchecked, so `s` must not be empty. `*code` is written only on success.
  const auto b0 = static_cast<unsigned char>(s[0]);
  size_t length;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  // 0xC0 and 0xC1 are left out because they could only start an overlong form of an ASCII
  // character.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    // A smaller second byte would encode something below U+0800, which has a shorter form; after
    // 0xED, one above 0x9F would encode a surrogate.
    if (b0 == 0xE0) low = 0xA0;
    if (b0 == 0xED) high = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    // The same for four bytes: below 0x90 the code would fit in three, and after 0xF4 anything
    // above 0x8F would pass U+10FFFF.
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (s.size() < length) return 0;
  const auto b1 = static_cast<unsigned char>(s[1]);
  if (b1 < low || b1 > high) return 0;
  // Keeps the payload bits of the first byte: mask 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. E2
  // 82 AC starts as 2, then grows to 0x82 and 0x20AC.
  char32_t c = b0 & (0xFF >> (length + 1));
  for (size_t i = 1; i < length; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (!IsContinuation(b)) return 0;
    c = (c << 6) | (b & 0x3F);
  }
  *code = c;
  return length;
}

// "\r" counts as blank so that files with CRLF line ends parse alike. Blank input gives an empty
// view.
std::string_view Trim(std::string_view s) {
  const char* blanks = " \t\r\f\v";
  const size_t first = s.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

// Folds ASCII letters only, whatever the locale.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

int LetterIndex(char16_t c) {
  if (c >= u'A' && c <= u'Z') return c - u'A';
  if (c >= u'a' && c <= u'z') return c - u'a';
  return -1;
}

std::string ErrnoText(int error) { return std::generic_category().message(error); }

// What a file that is no regular file is, for a message.
const char* KindName(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFDIR:
      return "a directory";
    case S_IFIFO:
      return "a FIFO";
    case S_IFCHR:
      return "a character device";
    case S_IFBLK:
      return "a block device";
    case S_IFSOCK:
      return "a socket";
    default:
      return "not a regular file";
  }
}

// The whole file, or why not. A link to a file is followed; anything but a regular file is
// refused without waiting on it (a FIFO would hold the program before its first line).
int ReadWholeFile(const std::string& path, std::string* text, std::string* why) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    // Saved at once, because the stat below may overwrite errno.
    const int error = errno;
    // A socket cannot be opened at all: say what it is rather than "no such device".
    struct stat st;
    *why = error == ENXIO && stat(path.c_str(), &st) == 0 ? KindName(st.st_mode) : ErrnoText(error);
    return error;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    const int error = errno;
    *why = ErrnoText(error);
    close(fd);
    return error;
  }
  if (!S_ISREG(st.st_mode)) {
    *why = KindName(st.st_mode);
    close(fd);
    // Differs from ENOENT and ENOTDIR on purpose: LoadDriveTable stays silent on those two but
    // warns about this one.
    return EINVAL;
  }
  text->clear();
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      *why = ErrnoText(error);
      close(fd);
      return error;
    }
    if (got == 0) break;
    text->append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  return 0;
}

}  // namespace

// On failure errno is still that of readlink, which ActiveDriveTable reports.
bool ReadExecutablePath(std::string* path) {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t got = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (got < 0) return false;
    // readlink cuts a long target without saying so, and a result that fills the buffer may have
    // been cut. Exactly 256 bytes therefore leads to another try with 512.
    if (static_cast<size_t>(got) < buffer.size()) {
      buffer.resize(static_cast<size_t>(got));
      *path = std::move(buffer);
      return true;
    }
    buffer.resize(buffer.size() * 2);
  }
}

DriveTable DefaultDriveTable() {
  DriveTable table;
  // Built up from the empty string rather than assigned from the literal "/": GCC 12 reports a
  // false -Wrestrict overlap for that assignment once it is inlined here (GCC bug 105651).
  table.root['C' - 'A'].push_back('/');
  table.firstLetter = 'C' - 'A';
  return table;
}

DriveTable ParseDriveTable(std::string_view iniText, std::vector<std::string>* warnings) {
  DriveTable table;
  std::array<size_t, 26> definedOn{};  // line of each letter's mapping, 0 when none yet
  // Stays set once a [Drives] header was met, while inSection follows the current section. Several
  // [Drives] sections add to the same table.
  bool sawSection = false;
  bool inSection = false;
  auto warn = [&](size_t lineNumber, std::string_view line, std::string_view why) {
    if (warnings == nullptr) return;
    warnings->push_back("line " + std::to_string(lineNumber) + ": \"" + std::string(line) +
                        "\" " + std::string(why) + "; line skipped");
  };

  // Notepad and friends put a byte order mark in front.
  if (iniText.starts_with("\xEF\xBB\xBF")) iniText.remove_prefix(3);

  size_t lineNumber = 0;
  while (!iniText.empty()) {
    ++lineNumber;
    const size_t end = iniText.find('\n');
    std::string_view line = Trim(iniText.substr(0, end));
    // The last line may lack a newline; then all that is left is consumed and the loop ends.
    iniText.remove_prefix(end == std::string_view::npos ? iniText.size() : end + 1);

    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    // A lone "[" fails the second test, so the length is at least 2 here and the subtraction below
    // cannot wrap.
    if (line[0] == '[' && line.back() == ']') {
      inSection = EqualsIgnoringCase(Trim(line.substr(1, line.size() - 2)), "Drives");
      sawSection = sawSection || inSection;
      continue;
    }
    // Other sections are not ours to judge.
    if (!inSection) continue;

    // Splits at the first "=", so the directory may contain further ones.
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      warn(lineNumber, line, "has no '='");
      continue;
    }
    const std::string_view key = Trim(line.substr(0, equals));
    std::string_view value = Trim(line.substr(equals + 1));
    // The cast keeps a byte from 0x80 up from being sign-extended; it is then simply no letter.
    const int letter = key.size() == 1 ? LetterIndex(static_cast<unsigned char>(key[0])) : -1;
    if (letter < 0) {
      warn(lineNumber, line, "does not name a single drive letter A to Z");
      continue;
    }
    if (!value.starts_with('/')) {
      warn(lineNumber, line, "does not map to an absolute directory");
      continue;
    }
    // The first mapping wins, and case does not matter: after "D=/a" a later "d=/b" is skipped.
    if (definedOn[letter] != 0) {
      warn(lineNumber, line,
           "maps a drive already mapped on line " + std::to_string(definedOn[letter]));
      continue;
    }
    while (value.size() > 1 && value.back() == '/') value.remove_suffix(1);
    // Stored without trailing slashes, "/" excepted, as both path conversions expect: "/srv/web//"
    // is kept as "/srv/web".
    table.root[letter] = std::string(value);
    definedOn[letter] = lineNumber;
    if (table.firstLetter < 0) table.firstLetter = letter;
  }
  // A [Drives] section without a valid line gives a table with no drives at all, not the default.
  return sawSection ? table : DefaultDriveTable();
}

DriveTable LoadDriveTable(const std::string& hostDirectory, std::vector<std::string>* warnings) {
  std::string path = hostDirectory;
  if (path.empty() || path.back() != '/') path += '/';
  path += kDriveTableFileName;
  std::string text, why;
  const int error = ReadWholeFile(path, &text, &why);
  // No file is the ordinary case, so it gives no warning.
  if (error == ENOENT || error == ENOTDIR) return DefaultDriveTable();
  if (error != 0) {
    if (warnings != nullptr) {
      warnings->push_back("cannot read " + path + ": " + why + "; drive C: is the whole tree");
    }
    return DefaultDriveTable();
  }
  return ParseDriveTable(text, warnings);
}

const DriveTable& ActiveDriveTable() {
  // The language runs this initializer once even when threads race to it. Later edits of the file
  // are not seen until the program starts again.
  static const DriveTable table = [] {
    std::vector<std::string> warnings;
    DriveTable loaded;
    std::string executable;
    if (ReadExecutablePath(&executable)) {
      // The directory is what precedes the last slash; an executable directly in "/" would leave
      // an empty string, so "/" is passed instead.
      const size_t slash = executable.rfind('/');
      loaded = LoadDriveTable(slash == 0 || slash == std::string::npos
                                  ? std::string("/")
                                  : executable.substr(0, slash),
                              &warnings);
    } else {
      const int error = errno;
      warnings.push_back("cannot read /proc/self/exe: " + ErrnoText(error) +
                         "; drive C: is the whole tree");
      loaded = DefaultDriveTable();
    }
    for (const std::string& warning : warnings) {
      std::fprintf(stderr, "drives.ini: %s\n", warning.c_str());
    }
    return loaded;
  }();
  return table;
}

std::optional<std::string> HostPathFromDrive(const DriveTable& table, std::u16string_view path) {
  if (path.starts_with(u"\\\\?\\")) path.remove_prefix(4);
  if (path.size() < 2 || path[1] != u':') return std::nullopt;
  const int letter = LetterIndex(path[0]);
  if (letter < 0) return std::nullopt;
  // Refuses drive-relative forms such as "D:web".
  if (path.size() > 2 && path[2] != u'\\') return std::nullopt;
  const std::string& root = table.root[letter];
  if (root.empty()) return std::nullopt;

  std::u16string_view rest = path.substr(2);
  if (rest.size() <= 1) return root;
  // The loop puts "/" before each name, so the root "/" has to start out empty: "C:\etc" gives
  // "/etc", not "//etc". With D: on "/srv", "D:\web\a.php" gives "/srv/web/a.php".
  std::string host = root == "/" ? std::string() : root;
  // Each backslash is a separator; a name's own backslashes travel as U+F05C.
  rest.remove_prefix(1);
  for (;;) {
    const size_t separator = rest.find(u'\\');
    host += '/';
    host += WideToHostName(rest.substr(0, separator));
    if (separator == std::u16string_view::npos) break;
    rest.remove_prefix(separator + 1);
  }
  return host;
}

std::string DriveRootHostDirectory(const DriveTable& table, std::u16string_view drivePath) {
  if (drivePath.starts_with(u"\\\\?\\")) drivePath.remove_prefix(4);
  if (drivePath.size() >= 2 && drivePath[1] == u':') {
    const int letter = LetterIndex(drivePath[0]);
    if (letter >= 0 && !table.root[letter].empty()) return table.root[letter];
  }
  if (table.firstLetter >= 0 && !table.root[table.firstLetter].empty()) {
    return table.root[table.firstLetter];
  }
  // ParseDriveTable and DefaultDriveTable set firstLetter along with a root, so this scan serves
  // tables filled in by other means.
  for (const std::string& root : table.root) {
    if (!root.empty()) return root;
  }
  return std::string();
}

std::optional<std::u16string> DrivePathFromHost(const DriveTable& table,
                                                std::string_view hostPath) {
  if (!hostPath.starts_with('/')) return std::nullopt;
  int best = -1;
  size_t bestLength = 0;
  for (int letter = 0; letter < 26; ++letter) {
    const std::string& root = table.root[letter];
    if (root.empty()) continue;
    // The character after the prefix must be "/" or the end. With D: on "/srv/web", the path
    // "/srv/website" does not match and falls to a drive on "/", if there is one.
    const bool matches =
        root == "/" || (hostPath.starts_with(root) &&
                        (hostPath.size() == root.size() || hostPath[root.size()] == '/'));
    // Strictly longer, so of two letters on the same directory the lower one wins.
    if (matches && root.size() > bestLength) {
      best = letter;
      bestLength = root.size();
    }
  }
  if (best < 0) return std::nullopt;

  std::u16string drive{static_cast<char16_t>(u'A' + best), u':', u'\\'};
  // Below a root other than "/" this begins with a slash, whose empty first component the loop
  // drops.
  std::string_view rest = hostPath.substr(bestLength);
  // `drive` already ends in a backslash, so the first name gets none.
  bool first = true;
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    const std::string_view name = rest.substr(0, slash);
    rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash + 1);
    // Doubled or trailing slashes name nothing on Linux; a drive path must not double them.
    if (name.empty()) continue;
    if (!first) drive += u'\\';
    drive += HostNameToWide(name);
    first = false;
  }
  return drive;
}

std::u16string HostNameToWide(std::string_view name) {
  std::u16string wide;
  wide.reserve(name.size());
  while (!name.empty()) {
    const auto b = static_cast<unsigned char>(name[0]);
    if (b < 0x80) {
      wide += IsReservedInName(b) ? static_cast<char16_t>(kReservedBase + b)
                                  : static_cast<char16_t>(b);
      name.remove_prefix(1);
      continue;
    }
    // Starts at 0 because a failed decode leaves it alone, and the range check below reads it
    // either way.
    char32_t code = 0;
    size_t length = ValidSequenceLength(name, &code);
    // A name that really holds U+F05C and the like would come back as "\" on the way out, so
    // its bytes travel one by one instead.
    if (code >= kReservedBase && code < kReservedBase + 0x80 &&
        IsReservedInName(code - kReservedBase)) {
      // U+F05C is EF 81 9C in UTF-8 and so travels as U+DCEF U+DC81 U+DC9C.
      length = 0;
    }
    if (length == 0) {
      // Only one byte is consumed; decoding starts afresh at the next, so a valid character after
      // a stray byte is still recognised.
      wide += static_cast<char16_t>(kRawByteBase + b);
      name.remove_prefix(1);
      continue;
    }
    if (code >= 0x10000) {
      // Splits the code into a surrogate pair: U+1F600 less 0x10000 is 0xF600, which gives 0xD83D
      // and 0xDE00.
      wide += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
      wide += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      wide += static_cast<char16_t>(code);
    }
    name.remove_prefix(length);
  }
  return wide;
}

std::string WideToHostName(std::u16string_view name) {
  std::string host;
  host.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    const char16_t c = name[i];
    // Pairs must be tested first and taken whole. The low half of U+1F480 (D83D DC80) looks like
    // an escaped byte 0x80 when taken alone.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < name.size() && name[i + 1] >= 0xDC00 &&
        name[i + 1] <= 0xDFFF) {
      AppendUtf8(0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (name[i + 1] - 0xDC00),
                 &host);
      ++i;
    } else if (c >= kRawByteBase + 0x80 && c <= kRawByteBase + 0xFF) {
      host += static_cast<char>(c - kRawByteBase);
    } else if (c >= kReservedBase && c < kReservedBase + 0x80 &&
               IsReservedInName(c - kReservedBase)) {
      // Only the characters HostNameToWide shifts are shifted back; others in this range, such as
      // U+F041, are ordinary characters and are encoded as UTF-8.
      host += static_cast<char>(c - kReservedBase);
    } else {
      // Other lone surrogates never come from a host name; they keep their three-byte form.
      AppendUtf8(c, &host);
    }
  }
  return host;
}

}  // namespace plat::host
