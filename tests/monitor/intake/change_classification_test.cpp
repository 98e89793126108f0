/*
 * Feeds file change reports to ClassifyChangeEvent and checks its result together with its two
 * side effects: the full path put in the event table and the rise of the scanned count. The count
 * also shows the order of the checks, since some reports are turned away before it and some after.
 * The fixture loads the real configuration once per test, then writes the extension and user
 * exclusion tables directly. IsExcludedPath and MatchWildcard, which decide on paths and patterns
 * alone, are tested separately at the end.
 */
#include "monitor/intake/change_classification.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "platform/code_page.h"
#include "tests/support/test_support.h"

namespace {

// At the end of a name this keeps the file out even under "*". Before the dot it has no effect, as
// the two marked cases below show.
constexpr char16_t kMarkedSuffix[] = u"_[[This_File_ReName_By_qodFileMon]]";

// The context is built from the members above it, two of them through their pointers. Members are
// initialised in the order they are declared, so it has to stay last.
class ClassifyTest : public ::testing::Test {
 protected:
  TempDir dir;
  FakeClock clock;
  std::unique_ptr<MonitorConfiguration> config = std::make_unique<MonitorConfiguration>();
  Statistics statistics;
  std::unique_ptr<HandledFileTable> handled = std::make_unique<HandledFileTable>(clock);
  std::unique_ptr<ChangeEventTable> events = std::make_unique<ChangeEventTable>(clock);
  IntakeContext context{*config, statistics, *handled, *events};

  // The real built-in exclusions (the executable directory is the temporary one); the
  // extension and user tables are then set by each test.
  void SetUp() override {
    ASSERT_EQ(LoadMonitorConfiguration(clock, dir.drive() + "\\", dir.drive("qodFileRepHelper.ini"),
                                       config.get()),
              1);
    // Pins the size of the built-in table, so an added or lost exclusion stops the test here and
    // not in some path case further on.
    ASSERT_EQ(RecordsInUse(config->builtinExclusions), 5u);
  }

  // Fills the table from index 0 without gaps, because the lookup stops at the first free record.
  // The copy writes no terminator; the zeros from the memset end each entry. Nothing checks the
  // bounds, so entries must fit the table and its fields.
  void SetExtensions(std::initializer_list<std::u16string_view> entries) {
    std::memset(config->extensions, 0, sizeof(config->extensions));
    size_t i = 0;
    for (std::u16string_view entry : entries) {
      entry.copy(config->extensions[i].extension, entry.size());
      config->extensions[i++].inUse = 1;
    }
  }
  // Writes both forms of the path that a record holds, as given and with A to Z lowered: "D:\Web"
  // is also stored as "d:\web". Other letters stay as they are, which the test with U+00C4 depends
  // on.
  void SetUserExclusions(std::initializer_list<std::u16string_view> entries) {
    std::memset(config->userExclusions, 0, sizeof(config->userExclusions));
    size_t i = 0;
    for (std::u16string_view entry : entries) {
      DirectoryRecord& record = config->userExclusions[i++];
      entry.copy(record.path, entry.size());
      for (size_t k = 0; k < entry.size(); ++k) {
        char16_t c = entry[k];
        record.lowered[k] = c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
      }
      record.inUse = 1;
    }
  }

  // The result is 0 for arguments that are rejected, 1 for a file that is not queued and 2 for one
  // that is.
  int Classify(std::u16string_view directory, std::u16string_view name, int exists = 1) {
    return ClassifyChangeEvent(context, directory, name, "修改", exists);
  }
  // Empties the table while reading it, so each call returns only what was queued since the last
  // one. The loops over cases need this to see one case at a time.
  std::vector<std::u16string> Queued() {
    std::vector<std::u16string> taken;
    std::u16string path;
    while (events->TakeDueChangeEvent(0, &path)) taken.push_back(path);
    return taken;
  }
  // The count runs on through a whole test and is not reset between cases, so tests compare it
  // with a running sum.
  uint32_t Scanned() {
    std::lock_guard<std::mutex> guard(statistics.lock);
    return statistics.scanned;
  }
};

TEST_F(ClassifyTest, OnlyNamesWithAListedExtensionAreQueued) {
  const std::u16string marked = std::u16string(u"a.php") + kMarkedSuffix;
  const std::u16string markedBeforeDot = std::u16string(u"a") + kMarkedSuffix + u".php";
  // An entry is compared with the end of the extension: "php" fits ".xphp" while ".php" does not.
  // "*" and "*.*" take any name that has an extension, but "*.php" is no wildcard. In the
  // backslash cases pairs are collapsed twice: four become two, then one, which fits ".b\c".
  const struct {
    std::initializer_list<std::u16string_view> extensions;
    std::u16string_view name;
    int result;
  } cases[] = {
      {{u".php"}, u"a.php", 2},
      {{u".php"}, u"A.PHP", 2},
      {{u".PHP"}, u"a.php", 2},
      {{u".php"}, u"x\\y.z\\a.php", 2},
      {{u".php"}, u"a.php.bak", 1},
      {{u".php"}, u"a.phpx", 1},
      {{u".php"}, u"a.xphp", 1},
      {{u".php"}, u"README", 1},
      {{u".php"}, u"news\\data", 1},
      {{u"php"}, u"a.xphp", 2},
      {{u"*.php"}, u"a.php", 1},
      {{u".asp", u".php"}, u"a.php", 2},
      {{u".aspx"}, u"a.spx", 1},                // an entry longer than the extension
      {{u"*"}, u"img.old", 2},
      {{u"*"}, u"README", 1},
      {{u"*.*"}, u"x.y", 2},
      {{u"*"}, marked, 1},
      {{u"*"}, markedBeforeDot, 2},
      {{u".php"}, markedBeforeDot, 2},
      // The dot of a directory name counts when the file name has none.
      {{u"readme"}, u"news.old\\readme", 2},
      // Doubled backslashes are collapsed before the extension is taken.
      {{u".b\\c"}, u"a.b\\\\c", 2},
      {{u".b\\c"}, u"a.b\\\\\\\\c", 2},
      {{u".b\\c"}, u"a.b\\\\\\\\\\c", 1},  // five become three, then two
  };
  uint32_t counted = 0;
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(::testing::Message() << "case " << i);
    SetExtensions(cases[i].extensions);
    if (cases[i].result == 2) ++counted;
    EXPECT_EQ(Classify(u"\\\\?\\D:\\web", cases[i].name), cases[i].result);
    std::vector<std::u16string> queued = Queued();
    if (cases[i].result == 2) {
      // The queued path keeps the name as it came, with its letter case and doubled backslashes;
      // collapsing serves the comparison only.
      EXPECT_EQ(queued, std::vector<std::u16string>{u"\\\\?\\D:\\web\\" + std::u16string(cases[i].name)});
    } else {
      EXPECT_TRUE(queued.empty());
    }
  }
  EXPECT_EQ(Scanned(), counted);

  // The walk ends at the first free record.
  SetExtensions({u".asp"});
  // Record 1 stays free, so the ".php" in record 2 is never reached and the file is ignored.
  config->extensions[2].inUse = 1;
  std::u16string_view(u".php").copy(config->extensions[2].extension, 4);
  EXPECT_EQ(Classify(u"\\\\?\\D:\\web", u"a.php"), 1);
}

TEST_F(ClassifyTest, TheFullPathJoinsDirectoryAndNameAsReceived) {
  SetExtensions({u".php"});
  // A backslash goes between the two parts unless the directory already ends in one, and a doubled
  // one inside the name is kept.
  const struct {
    std::u16string_view directory, name, full;
  } cases[] = {
      {u"\\\\?\\D:\\web", u"news\\2015\\a.php", u"\\\\?\\D:\\web\\news\\2015\\a.php"},
      {u"\\\\?\\D:\\", u"a.php", u"\\\\?\\D:\\a.php"},
      {u"\\\\?\\D:\\web\\", u"a.php", u"\\\\?\\D:\\web\\a.php"},
      {u"\\\\?\\D:\\web", u"news\\\\a.php", u"\\\\?\\D:\\web\\news\\\\a.php"},
      {u"D", u"a.php", u"Da.php"},  // one character gets no separator
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(::testing::Message() << "case " << i);
    EXPECT_EQ(Classify(cases[i].directory, cases[i].name), 2);
    EXPECT_EQ(Queued(), std::vector<std::u16string>{std::u16string(cases[i].full)});
  }
}

TEST_F(ClassifyTest, BadArgumentsAreRejected) {
  SetExtensions({u".php"});
  const std::u16string longest(32767, u'a');
  const std::u16string tooLong(32768, u'a');
  // 32763 letters and ".php" make exactly 32767 characters, the longest argument accepted.
  const std::u16string longName = std::u16string(32763, u'a') + u".php";
  EXPECT_EQ(Classify(u"", u"a.php"), 0);
  EXPECT_EQ(Classify(u"\\\\?\\D:\\web", u""), 0);
  EXPECT_EQ(Classify(tooLong, u"a.php"), 0);
  EXPECT_EQ(Classify(u"\\\\?\\D:\\web", tooLong + u".php"), 0);
  EXPECT_EQ(ClassifyChangeEvent(context, u"\\\\?\\D:\\web", u"a.php", nullptr, 1), 0);
  EXPECT_EQ(Scanned(), 0u);
  EXPECT_TRUE(Queued().empty());

  // The limit holds for each argument and not for the joined path: 32767 characters, a separator
  // and "a.php" give 32773, and that is still queued.
  EXPECT_EQ(Classify(longest, u"a.php"), 2);
  EXPECT_EQ(Classify(u"\\\\?\\D:\\web", longName), 2);
  EXPECT_EQ(Queued().size(), 2u);
}

TEST_F(ClassifyTest, GoneFilesAndHandledDatabasesAreNotQueued) {
  SetExtensions({u".php", u".mdb"});
  const std::u16string web = u"\\\\?\\D:\\web";
  EXPECT_EQ(Classify(web, u"removed.php", 0), 1);
  // Only the value 1 means that the file is there; 2 is treated like 0.
  EXPECT_EQ(Classify(web, u"odd.php", 2), 1);
  EXPECT_EQ(Scanned(), 0u);

  handled->RememberHandledFile(u"\\\\?\\D:\\web\\data.mdb", 0, kHandledDatabase);
  handled->RememberHandledFile(u"\\\\?\\D:\\web\\clean.php", 40, kHandledText);
  EXPECT_EQ(Classify(web, u"data.mdb"), 1);
  EXPECT_EQ(Classify(web, u"clean.php"), 2);  // a text record needs its size, and 0 is not it
  // data.mdb is refused only after it has been counted, so both files are in the sum though one is
  // queued.
  EXPECT_EQ(Scanned(), 2u);
  EXPECT_EQ(Queued(), std::vector<std::u16string>{u"\\\\?\\D:\\web\\clean.php"});
}

TEST_F(ClassifyTest, NamesDifferingInCaseAreTwoPendingFiles) {
  SetExtensions({u".php"});
  EXPECT_EQ(Classify(u"\\\\?\\D:\\web", u"A.php"), 2);
  EXPECT_EQ(Classify(u"\\\\?\\D:\\web", u"a.php"), 2);
  EXPECT_EQ(Classify(u"\\\\?\\D:\\web", u"a.php"), 2);
  // The second report of a.php is counted but joins the entry already pending, so three reports
  // leave two paths.
  EXPECT_EQ(Scanned(), 3u);
  EXPECT_EQ(Queued(),
            (std::vector<std::u16string>{u"\\\\?\\D:\\web\\A.php", u"\\\\?\\D:\\web\\a.php"}));
}

TEST_F(ClassifyTest, ExcludedDirectoriesAreIgnoredBeforeTheyAreCounted) {
  SetExtensions({u".php"});
  // The plain entry matches any path that begins with it, so it covers "D:\website" but not the
  // shorter "D:\we". The wildcard entry needs a backslash straight after ".cache", which
  // "x.cachex" does not have.
  SetUserExclusions({u"D:\\Web", u"?:\\tmp\\*.cache\\*"});
  const std::u16string exeDirectory = plat::GbkToWide(dir.drive());
  const struct {
    std::u16string directory;
    std::u16string_view name;
    int result;
  } cases[] = {
      {u"\\\\?\\D:\\__repfile_backup\\2015-09-15\\web", u"a.php", 1},
      {u"\\\\?\\c:\\__REPFILE_BACKUP", u"a.php", 1},
      {u"\\\\?\\D:\\site\\__repfile_backup", u"a.php", 2},  // only a drive's own backup tree
      {u"\\\\?\\E:\\MavoFileMon", u"x\\a.php", 1},
      {u"\\\\?\\C:\\qodStopKeyWord2", u"a.php", 1},
      {u"\\\\?\\" + exeDirectory, u"Config\\a.php", 1},
      {exeDirectory, u"a.php", 1},
      {u"\\\\?\\D:\\website", u"a.php", 1},  // no directory boundary
      {u"\\\\?\\d:\\WEB", u"a.php", 1},
      {u"\\\\?\\F:\\tmp\\x.cache", u"a.php", 1},
      {u"\\\\?\\F:\\tmp\\x.cachex", u"a.php", 2},
      {u"\\\\?\\E:\\web", u"a.php", 2},
      {u"\\\\?\\D:\\we", u"a.php", 2},
  };
  uint32_t counted = 0;
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(::testing::Message() << "case " << i);
    EXPECT_EQ(Classify(cases[i].directory, cases[i].name), cases[i].result);
    if (cases[i].result == 2) ++counted;
  }
  // Excluded paths return 1 without touching the count, unlike a handled database, so the sum
  // holds only the queued files.
  EXPECT_EQ(Scanned(), counted);
  EXPECT_EQ(Queued().size(), counted);
}

TEST_F(ClassifyTest, ExclusionWalksTheBuiltInTableThenTheUserOne) {
  const std::u16string backup = u"\\\\?\\D:\\__repfile_backup\\2015-09-15\\web\\a.php";
  const std::u16string nested = u"\\\\?\\D:\\web\\__repfile_backup\\a.php";
  EXPECT_TRUE(IsExcludedPath(*config, backup));
  EXPECT_FALSE(IsExcludedPath(*config, nested));
  EXPECT_TRUE(IsExcludedPath(*config, u"c:\\__repfile_backup\\"));
  EXPECT_TRUE(IsExcludedPath(*config, u"\\\\?\\" + plat::GbkToWide(dir.drive()) + u"\\a.php"));

  SetUserExclusions({u"D:\\OLD", u"D:\\web\\__repfile_backup"});
  // The same path was not excluded above, where the built-in pattern wanted the backup directory
  // right below the drive. Now the user entry names it.
  EXPECT_TRUE(IsExcludedPath(*config, nested));
  EXPECT_TRUE(IsExcludedPath(*config, u"\\\\?\\d:\\old\\a.php"));
  EXPECT_FALSE(IsExcludedPath(*config, u"\\\\?\\D:\\ol"));
  // Only the letters A to Z are folded.
  SetUserExclusions({u"D:\\\u00c4"});
  EXPECT_TRUE(IsExcludedPath(*config, u"D:\\\u00c4\\a.php"));
  EXPECT_FALSE(IsExcludedPath(*config, u"D:\\\u00e4\\a.php"));
}

TEST(MatchWildcardTest, MatchesTheWholeText) {
  // The harder cases need the star to give way after a first try. For "a*b" on "aXbXb" it must
  // pass the first b, since the match has to reach the end. For "*x?z*" on "axyyxyzb" the x at
  // index 1 fails at the second y, and the one at index 4 fits "xyz".
  const struct {
    std::u16string_view pattern, text;
    int result;
  } cases[] = {
      {u"?:\\__repfile_backup\\*", u"d:\\__repfile_backup\\2015-09-15\\web\\a.php", 1},
      {u"?:\\__repfile_backup\\*", u"c:\\__repfile_backup\\", 1},
      {u"?:\\__repfile_backup\\*", u"d:\\web\\__repfile_backup\\a.php", 0},
      {u"?:\\__repfile_backup\\*", u"c:\\__repfile_backup", 0},
      {u"", u"", 1},
      {u"", u"a", 0},
      {u"a", u"", 0},
      {u"*", u"", 1},
      {u"**", u"abc", 1},
      {u"?", u"", 0},
      {u"*?", u"", 0},
      {u"a?c", u"abc", 1},
      {u"a?c", u"abbc", 0},
      {u"abc", u"ab", 0},
      {u"ab", u"abc", 0},
      {u"A", u"a", 0},
      {u"a*", u"a", 1},
      {u"a*b*c", u"aXXbYYc", 1},
      {u"a*b", u"aXbXb", 1},
      {u"a*b", u"aXbX", 0},
      {u"*ab", u"aab", 1},
      {u"*a*", u"bbb", 0},
      {u"*.php", u"x.php.php", 1},
      {u"*x?z*", u"axyyxyzb", 1},
      {u"*\u00e4", u"b\u00e4", 1},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(::testing::Message() << "case " << i);
    EXPECT_EQ(MatchWildcard(cases[i].pattern, cases[i].text), cases[i].result);
  }
}

}  // namespace
