/*
 * Checks how Linux host paths and drive-letter paths turn into each other, how drives.ini text
 * becomes a drive table, and how that file is loaded from a directory. The mapping tests build
 * small tables in memory and compare both directions with fixed spellings, while the loading tests
 * work on a real temporary directory because the kind of file found there matters. Expected tables
 * are compared through their whole root array. The module path test alone reads the process's
 * active table, so which of its branches runs depends on where the test program lies.
 */
#include "platform/linux/drive_table.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/code_page.h"
#include "platform/module_path.h"
#include "tests/support/special_files.h"

namespace plat::host {
namespace {

// Roots are stored by letter offset, so letters must be upper case: 'D' - 'A' gives slot 3, while
// 'd' would give 35. Letters not listed keep an empty root, which means not mapped.
DriveTable Table(std::initializer_list<std::pair<char, const char*>> mappings) {
  DriveTable table;
  for (const auto& [letter, root] : mappings) table.root[letter - 'A'] = root;
  return table;
}

// Narrow literals are GBK in this build; host names are spelled as UTF-8 bytes.
std::string Utf8(std::u8string_view text) { return std::string(text.begin(), text.end()); }

// One path in both spellings. Each side is converted and compared with the other, so `host` must
// be in the form the way back yields, without doubled or trailing slashes.
struct RoundTrip {
  std::string host;
  std::u16string drive;
};

// D: lies inside C: here, and the longer root wins: /srv/www/web/a.php becomes D:\web\a.php, not
// C:\srv\www\web\a.php. A root matches whole components only, so /srv/wwwx stays on C:. Characters
// reserved in drive paths become 0xF000 plus their code (':' is 0x3A, hence U+F03A), and bytes
// that are not UTF-8 become 0xDC00 plus the byte (0xFF gives U+DCFF).
TEST(DriveTableTest, HostAndDrivePathsMapBothWays) {
  const DriveTable table = Table({{'C', "/"}, {'D', "/srv/www"}});
  const RoundTrip cases[] = {
      {"/", u"C:\\"},
      {"/srv/www", u"D:\\"},
      {"/srv/www/web/a.php", u"D:\\web\\a.php"},
      {"/srv/wwwx", u"C:\\srv\\wwwx"},
      {"/srv/wwwx/a", u"C:\\srv\\wwwx\\a"},
      {"/srv", u"C:\\srv"},
      {Utf8(u8"/srv/www/中文/页.php"), u"D:\\中文\\页.php"},
      {"/x/\xF0\x9F\x98\x80", u"C:\\x\\\U0001F600"},
      // Separators and wildcards inside one name stay inside it.
      {"/srv/www/a\\b:c*d?e\"f<g>h|i",
       u"D:\\a\uF05Cb\uF03Ac\uF02Ad\uF03Fe\uF022f\uF03Cg\uF03Eh\uF07Ci"},
      {"/srv/www/x:", u"D:\\x\uF03A"},
      // Bytes that are not UTF-8: stray, truncated, overlong, encoded surrogate, beyond U+10FFFF.
      {"/srv/www/bad\xFF\x80.php", u"D:\\bad\xDCFF\xDC80.php"},
      {"/srv/www/\xC3(", u"D:\\\xDCC3("},
      {"/srv/www/\xE4\xB8", u"D:\\\xDCE4\xDCB8"},
      {"/srv/www/\xC0\xAF", u"D:\\\xDCC0\xDCAF"},
      {"/srv/www/\xED\xB2\x80", u"D:\\\xDCED\xDCB2\xDC80"},
      {"/srv/www/\xF4\x90\x80\x80", u"D:\\\xDCF4\xDC90\xDC80\xDC80"},
      // A real name holding the private-use stand-in for "\" must not come back as "\".
      {"/srv/www/\xEF\x81\x9C", u"D:\\\xDCEF\xDC81\xDC9C"},
  };
  for (const RoundTrip& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(DrivePathFromHost(table, c.host), c.drive);
    // The way back must give the same bytes, or two different host names could share one drive
    // path.
    EXPECT_EQ(HostPathFromDrive(table, c.drive), c.host);
  }
}

TEST(DriveTableTest, DrivePathForms) {
  const DriveTable table = Table({{'C', "/"}, {'D', "/srv/www"}});
  const std::pair<std::u16string, std::optional<std::string>> cases[] = {
      {u"\\\\?\\D:\\web\\a.php", "/srv/www/web/a.php"},
      {u"d:\\web", "/srv/www/web"},
      {u"D:", "/srv/www"},
      {u"\\\\?\\C:\\", "/"},
      {u"C:\\a\\", "/a/"},
      {u"E:\\web", std::nullopt},  // not mapped: no such drive
      {u"D:web", std::nullopt},
      {u"\\\\server\\share\\a", std::nullopt},
      {u"\\\\?\\unix\\srv\\www", std::nullopt},
      {u"web\\a.php", std::nullopt},
      {u"1:\\a", std::nullopt},
      {u"", std::nullopt},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    EXPECT_EQ(HostPathFromDrive(table, cases[i].first), cases[i].second);
  }
}

// No drive maps "/" here, so a host path may belong to none. The nested root takes its own paths,
// and innerx, which only shares its spelling, falls back to D:.
TEST(DriveTableTest, HostPathsOutsideEveryDriveHaveNoDriveForm) {
  const DriveTable table = Table({{'D', "/srv/www"}, {'E', "/srv/www/inner"}});
  EXPECT_EQ(DrivePathFromHost(table, "/srv/www/inner/a"), u"E:\\a");
  EXPECT_EQ(DrivePathFromHost(table, "/srv/www/innerx"), u"D:\\innerx");
  // Doubled and trailing slashes are dropped, so for such a path the way back gives the tidy form,
  // not the original text.
  EXPECT_EQ(DrivePathFromHost(table, "/srv/www//a/"), u"D:\\a");
  EXPECT_EQ(DrivePathFromHost(table, "/srv/wwwx"), std::nullopt);
  EXPECT_EQ(DrivePathFromHost(table, "/srv"), std::nullopt);
  EXPECT_EQ(DrivePathFromHost(table, "/etc/passwd"), std::nullopt);
  EXPECT_EQ(DrivePathFromHost(table, "srv/www/a"), std::nullopt);
  // An unset root is an empty string and must not count as a prefix of every path.
  EXPECT_EQ(DrivePathFromHost(DriveTable{}, "/"), std::nullopt);
}

// Tries 255 * 255 two-byte names and 18^4 = 104976 four-byte ones, so that each kind of valid,
// truncated or invalid sequence meets various neighbours. Byte 0 is left out because a Linux name
// cannot hold it.
TEST(DriveTableTest, EveryShortNameSurvivesTheRoundTrip) {
  auto check = [](const std::string& name) {
    const std::u16string wide = HostNameToWide(name);
    ASSERT_EQ(WideToHostName(wide), name);
    // A reserved character left in the wide name would later be read as a separator, a drive colon
    // or a wildcard.
    for (char16_t c : wide) {
      ASSERT_EQ(std::u16string_view(u"\\:*?\"<>|").find(c), std::u16string_view::npos);
    }
  };
  for (int a = 1; a < 256; ++a) {
    for (int b = 1; b < 256; ++b) {
      check({static_cast<char>(a), static_cast<char>(b)});
    }
  }
  // Three- and four-byte shapes around the edges of valid UTF-8.
  const unsigned char edges[] = {0x01, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0,
                                 0xC2, 0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
  for (unsigned char a : edges)
    for (unsigned char b : edges)
      for (unsigned char c : edges)
        for (unsigned char d : edges) {
          check({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c),
                 static_cast<char>(d)});
        }
}

TEST(DriveTableTest, WideNamesFromTheCoreSurviveTheRoundTrip) {
  const std::u16string names[] = {u"中文 file.php", u"\U0001F600", u"a\uF05Cb", u"\xDC80",
                                  u"~$x"};
  for (const std::u16string& name : names) EXPECT_EQ(HostNameToWide(WideToHostName(name)), name);
  EXPECT_EQ(WideToHostName(u"a\uF05Cb\uF07C"), "a\\b|");
}

// `drives` lists the complete expected table, with upper-case letters, so an empty list means no
// drive at all. `warnedLines` holds line numbers counted from 1, in the order the warnings come.
struct ParseCase {
  const char* name;
  std::string text;
  std::vector<std::pair<char, std::string>> drives;
  std::vector<int> warnedLines;
};

TEST(DriveTableTest, ParsesDrivesIni) {
  const ParseCase cases[] = {
      {"crlf, comments, blanks, case",
       "; drives\r\n# more\r\n\r\n[drives]\r\n  d = /srv/www/  \r\nc=/\r\n",
       {{'C', "/"}, {'D', "/srv/www"}}, {}},
      {"byte order mark, no final newline", "\xEF\xBB\xBF[ DRIVES ]\nE=///\nF=/a/b//",
       {{'E', "/"}, {'F', "/a/b"}}, {}},
      {"no section", "C=/srv\n[Other]\nD=/srv\n", {{'C', "/"}}, {}},
      {"empty text", "", {{'C', "/"}}, {}},
      {"empty section", "[Drives]\n", {}, {}},
      {"only our section counts", "[Drives]\nD=/srv\n[Other]\nC=/x\nbroken\n", {{'D', "/srv"}}, {}},
      {"malformed lines",
       "[Drives]\nC=/\nCD=/x\nE=relative\nnoequals\n=/x\n1=/x\nF=\n\xC3\x84=/x\nc=/other\nG=/ok\n",
       {{'C', "/"}, {'G', "/ok"}},
       {3, 4, 5, 6, 7, 8, 9, 10}},
      {"every line malformed", "[Drives]\r\nX\r\n", {}, {2}},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> warnings;
    const DriveTable table = ParseDriveTable(c.text, &warnings);
    DriveTable expected;
    for (const auto& [letter, root] : c.drives) expected.root[letter - 'A'] = root;
    EXPECT_EQ(table.root, expected.root);
    // Stops here on a mismatch, since the loop below uses the same index for both lists.
    ASSERT_EQ(warnings.size(), c.warnedLines.size());
    for (size_t i = 0; i < warnings.size(); ++i) {
      EXPECT_TRUE(warnings[i].starts_with("line " + std::to_string(c.warnedLines[i]) + ": "))
          << warnings[i];
    }
  }
}

// Gives each test a fresh directory for its drives.ini. mkdtemp writes the chosen name over the
// X's, so the pattern has to be a writable array.
class DriveIniFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/drive_table_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

// Having no drives.ini is a normal setup, so the default applies without a warning, unlike a
// drives.ini that exists but cannot be read.
TEST_F(DriveIniFileTest, MissingFileGivesTheDefaultQuietly) {
  std::vector<std::string> warnings;
  EXPECT_EQ(LoadDriveTable(dir_.string(), &warnings).root, DefaultDriveTable().root);
  EXPECT_TRUE(warnings.empty());
}

TEST_F(DriveIniFileTest, ReadsTheFileInTheDirectory) {
  std::ofstream(dir_ / "drives.ini") << "[Drives]\r\nD=/srv/www\r\nbad\r\n";
  std::vector<std::string> warnings;
  // The directory may end in a slash, and the bad line costs one warning without losing the valid
  // mapping before it.
  EXPECT_EQ(LoadDriveTable(dir_.string() + "/", &warnings).root, Table({{'D', "/srv/www"}}).root);
  EXPECT_EQ(warnings.size(), 1u);
}

// Nothing but a regular file is read, and nothing waits: a FIFO would hold the program before
// its first line.
TEST_F(DriveIniFileTest, WhatIsNoFileGivesTheDefaultWithAWarningNamingIt) {
  // A blocked open would hang the test run; the unhandled SIGALRM ends the process after 60
  // seconds instead.
  alarm(60);
  const struct {
    Special kind;
    const char* described;
  } cases[] = {{Special::kDirectory, "a directory"},
               {Special::kFifo, "a FIFO"},
               {Special::kSocket, "a socket"},
               {Special::kDeviceLink, "a character device"}};
  for (const auto& c : cases) {
    const std::string path = (dir_ / "drives.ini").string();
    std::filesystem::remove(path);
    ASSERT_TRUE(MakeSpecial(path, c.kind));
    std::vector<std::string> warnings;
    EXPECT_EQ(LoadDriveTable(dir_.string(), &warnings).root, DefaultDriveTable().root);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "cannot read " + path + ": " + c.described + "; drive C: is the whole tree");
  }
  // Cancels the pending alarm, which would otherwise strike during a later test.
  alarm(0);
}

// What counts is the file the link leads to: a link to a regular file is read, while the device
// link in the test above is refused.
TEST_F(DriveIniFileTest, LinkToAFileIsRead) {
  ASSERT_TRUE(MakeSpecial((dir_ / "drives.ini").string(), Special::kFileLink, "[Drives]\nD=/srv\n"));
  std::vector<std::string> warnings;
  EXPECT_EQ(LoadDriveTable(dir_.string(), &warnings).root, Table({{'D', "/srv"}}).root);
  EXPECT_TRUE(warnings.empty());
}

TEST(ModulePathTest, NamesThisProgramInDriveForm) {
  std::string gbk;
  ASSERT_TRUE(ReadModulePath(&gbk));
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  const std::u16string wide = GbkToWide(gbk);
  if (wide.starts_with(u"\\\\?\\unix\\")) {
    EXPECT_FALSE(DrivePathFromHost(ActiveDriveTable(), self.string()).has_value());
  } else {
    EXPECT_EQ(HostPathFromDrive(ActiveDriveTable(), wide), self.string());
  }
}

// The fallback follows the order of the file, where E: stands before D:. X: has a relative root,
// was dropped while parsing, and so counts as unmapped.
TEST(DriveTableTest, DriveRootOfADirectoryOrTheFirstMapping) {
  std::vector<std::string> warnings;
  const DriveTable table =
      ParseDriveTable("[Drives]\r\nE=/srv/e/\r\nD=/srv/d\r\nX=relative\r\n", &warnings);
  EXPECT_EQ(DriveRootHostDirectory(table, u"D:\\www\\site"), "/srv/d");
  EXPECT_EQ(DriveRootHostDirectory(table, u"\\\\?\\d:"), "/srv/d");
  EXPECT_EQ(DriveRootHostDirectory(table, u"e:\\"), "/srv/e");
  // No drive of its own: the file's first valid mapping, not the lowest letter.
  for (std::u16string_view none : {u"", u"Q:\\x", u"X:\\x", u"www"}) {
    EXPECT_EQ(DriveRootHostDirectory(table, none), "/srv/e");
  }
  // A table filled by hand carries no file order, so the lowest letter is taken: B: before F:.
  EXPECT_EQ(DriveRootHostDirectory(Table({{'F', "/f"}, {'B', "/b"}}), u""), "/b");
  EXPECT_EQ(DriveRootHostDirectory(DefaultDriveTable(), u"Z:\\"), "/");
  // With no drive at all there is nothing to fall back to, and the result is empty.
  EXPECT_EQ(DriveRootHostDirectory(ParseDriveTable("[Drives]\r\n", &warnings), u"C:\\"), "");
}

}  // namespace
}  // namespace plat::host
