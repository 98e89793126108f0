/*
 * Runs one table of files through two separate decisions, first the look-ahead of LookForPatterns
 * and then ScanAndCleanFile, and expects the pair of answers listed for each file. The table
 * covers the edge of the size limit, NUL bytes, database headers, a link and a directory. The
 * look-ahead has to go first, because the cleaning rewrites an infected file and would leave it
 * nothing to find.
 */
#include "monitor/cleaning/content_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "monitor/cleaning/file_scan.h"
#include "platform/code_page.h"
#include "tests/monitor/cleaning/cleaning_state.h"
#include "tests/support/test_labels.h"
#include "tests/support/test_support.h"

namespace {

QOD_LABELS(ContentCheck, "threads");
// The look-ahead of a pass over many files must decide every file as the cleaning itself does:
// a file it calls clean is never cleaned, one it calls found is.
TEST(ContentCheck, LookAheadDecidesEveryFileAsTheCleaningDoes) {
  using Result = CleaningOutcome::Result;
  // The length is passed because the bytes begin with a NUL, where a plain C string would end: 4 +
  // 15 + 4 = 23.
  const std::string database("\x00\x01\x00\x00Standard Jet DB\x00\x01\x00\x00", 23);
  std::string oldDatabase = database;
  // The 15 letters of the name fill indexes 4 to 18, a NUL is at 19, and index 20 is the 1 that
  // this variant clears.
  oldDatabase[20] = '\x00';
  const struct {
    const char* name;
    std::string content;  // empty with `link` or `directory`: made as such
    // An exclusive limit: 996 + 4 = 1000 bytes is not examined, 995 + 4 = 999 is.
    uint64_t maxFileSize;
    LookAhead expected;
    Result cleaning;
  } cases[] = {
      {"clean.php", "<?php echo 1; ?>", 1000, LookAhead::kClean, Result::kClean},
      {"infected.php", "<?php evil ?>", 1000, LookAhead::kFound, Result::kCleaned},
      {"removal-joins.php", "aevilb", 1000, LookAhead::kFound, Result::kCleaned},
      {"empty.php", "", 1000, LookAhead::kNotExamined, Result::kNotExamined},
      {"at-maximum.php", std::string(996, 'x') + "evil", 1000, LookAhead::kNotExamined,
       Result::kNotExamined},
      {"below-maximum.php", std::string(995, 'x') + "evil", 1000, LookAhead::kFound,
       Result::kCleaned},
      {"zero-byte.php", std::string("evil\0", 5), 1000, LookAhead::kSkipped, Result::kSkipped},
      {"database.php", database + std::string(kDatabaseCheckSize, 'e') + "evil", 1u << 20,
       LookAhead::kSkipped, Result::kSkipped},
      {"old-database.php", oldDatabase + std::string(kDatabaseCheckSize, 'e') + "evil", 1u << 20,
       LookAhead::kSkipped, Result::kSkipped},
      // A database header on a file no larger than the check size is only text with a NUL.
      {"small-database.php", database + "evil", 1000, LookAhead::kSkipped, Result::kSkipped},
      {"link.php", "", 1000, LookAhead::kNotExamined, Result::kNotExamined},
      {"directory.php", "", 1000, LookAhead::kNotExamined, Result::kNotExamined},
  };
  TempDir dir;
  dir.write("target.php", "evil");
  // The target holds the pattern, so a look-ahead that followed the link would answer kFound.
  std::filesystem::create_symlink(dir.hostPath("target.php"), dir.hostPath("link.php"));
  std::filesystem::create_directories(dir.hostPath("directory.php"));
  const CleaningPatterns patterns({"evil"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // exists() follows the link to its target, so the link and the directory made above are not
    // written over.
    if (!std::filesystem::exists(dir.hostPath(c.name))) dir.write(c.name, c.content);
    const std::u16string path = plat::GbkToWide("\\\\?\\" + dir.drive(c.name));
    // No case expects 99, so the 0 for an unexamined file must have been stored by the call.
    uint64_t bytes = 99;
    EXPECT_EQ(LookForPatterns(patterns, c.maxFileSize, path, &bytes), c.expected);
    EXPECT_EQ(bytes, c.expected == LookAhead::kNotExamined ? 0 : c.content.size());

    // A new state for each case, so that no count or memory of handled files reaches the next one.
    CleaningState state;
    state.executableDirectory = dir.drive("app") + "\\";
    state.maxFileSize = c.maxFileSize;
    CleaningContext context = state.Context(patterns);
    CleaningOutcome outcome;
    ScanAndCleanFile(state.services, context, path, &outcome);
    EXPECT_EQ(outcome.result, c.cleaning);
    EXPECT_EQ(outcome.found > 0, c.expected == LookAhead::kFound);
  }
}

}  // namespace
