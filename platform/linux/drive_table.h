#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Drive letters over the Linux tree, as drives.ini lays them out.
namespace plat::host {

// The file beside the program that lays the drive letters out.
inline constexpr std::string_view kDriveTableFileName = "drives.ini";

struct DriveTable {
  // Host directory of each letter A..Z without a trailing slash ("/" for the root); empty when
  // the letter is not mapped.
  std::array<std::string, 26> root;
  // The letter (0 for A) of the file's first valid mapping; -1 when not known.
  int firstLetter = -1;
};

// The table when drives.ini or its section is missing: the whole tree is drive C:.
DriveTable DefaultDriveTable();
// Parses the text of drives.ini. Without a [Drives] section the table is the default; with one
// it is exactly that section's valid lines. Lines there that are not a letter, "=" and an
// absolute host directory, and later mappings of a letter already mapped, are skipped and
// described in `warnings` ("line N: ...").
DriveTable ParseDriveTable(std::string_view iniText, std::vector<std::string>* warnings);
// Reads drives.ini from the host directory; missing file gives the default table.
DriveTable LoadDriveTable(const std::string& hostDirectory, std::vector<std::string>* warnings);
// The host path of the running program's executable. False when it cannot be read.
bool ReadExecutablePath(std::string* path);

// The table of the running program, read once from the directory of its executable. Skipped
// lines are reported once on standard error.
const DriveTable& ActiveDriveTable();

// "D:\web\a.php" or "\\?\D:\web\a.php" to its host path; nullopt for a path that is not in drive
// form or whose letter is not mapped. Backslashes become "/" and nothing else is collapsed;
// "X:" and "X:\" give the mapped directory itself.
std::optional<std::string> HostPathFromDrive(const DriveTable& table, std::u16string_view path);
// Absolute host path to drive form; the mapping with the longest host prefix that matches on a
// component boundary wins. nullopt outside every mapping. The mapped directory itself gives the
// drive root "X:\" (as Windows spells a root); anything below it gives "X:\a\b" with no
// trailing backslash, so a program directly in a mapped directory is "X:\prog" and the
// executable-directory check turns it away like a program in a drive root. Empty components
// (doubled or trailing slashes) are dropped; "." and ".." are kept as they are.
std::optional<std::u16string> DrivePathFromHost(const DriveTable& table, std::string_view hostPath);
// The host directory of the drive root that `drivePath` lies on ("D:\\web" gives D:'s mapped
// directory); when its letter is not mapped or it is not in drive form, that of the file's first
// mapping (the lowest mapped letter when that is not known). Empty when no letter is mapped.
std::string DriveRootHostDirectory(const DriveTable& table, std::u16string_view drivePath);

// One Linux name (bytes) to UTF-16 and back, lossless: valid UTF-8 is decoded, every other byte
// becomes U+DC80 + (byte - 0x80), and \ : * ? " < > | become U+F000 + their code. A name that
// really holds one of those eight U+F0xx characters has its UTF-8 bytes escaped one by one as
// U+DC80.., so it does not come back as the ASCII character.
std::u16string HostNameToWide(std::string_view name);
std::string WideToHostName(std::u16string_view name);

}  // namespace plat::host
