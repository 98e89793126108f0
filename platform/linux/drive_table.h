#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Drive letters over the Linux tree, as drives.ini lays them out.
namespace plat::host {

struct DriveTable {
  // Host directory of each letter A..Z without a trailing slash ("/" for the root); empty when
  // the letter is not mapped.
  std::array<std::string, 26> root;
};

// The table when drives.ini or its section is missing: the whole tree is drive C:.
DriveTable DefaultDriveTable();
// Parses the text of drives.ini. Lines that are not a letter, "=" and an absolute host directory
// are skipped and described in `warnings`.
DriveTable ParseDriveTable(std::string_view iniText, std::vector<std::string>* warnings);
// Reads drives.ini from the host directory; missing file gives the default table.
DriveTable LoadDriveTable(const std::string& hostDirectory, std::vector<std::string>* warnings);
// The table of the running program, read once from the directory of its executable. Skipped
// lines are reported once on standard error.
const DriveTable& ActiveDriveTable();

// "D:\web\a.php" or "\\?\D:\web\a.php" to its host path; nullopt for a path that is not in drive
// form or whose letter is not mapped.
std::optional<std::string> HostPathFromDrive(const DriveTable& table, std::u16string_view path);
// Absolute host path to drive form; the mapping with the longest host prefix that matches on a
// component boundary wins. nullopt outside every mapping.
std::optional<std::u16string> DrivePathFromHost(const DriveTable& table, std::string_view hostPath);

// One Linux name (bytes) to UTF-16 and back, lossless: valid UTF-8 is decoded, every other byte
// becomes U+DC80 + (byte - 0x80), and \ : * ? " < > | become U+F000 + their code.
std::u16string HostNameToWide(std::string_view name);
std::string WideToHostName(std::u16string_view name);

}  // namespace plat::host
