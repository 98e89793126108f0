#include "monitor/run/scan_pass.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/code_page.h"
#include "tests/monitor/cleaning/cleaning_state.h"
#include "tests/support/test_support.h"

namespace {

std::u16string LongPath(const TempDir& dir, const std::string& relative) {
  return plat::GbkToWide("\\\\?\\" + dir.drive(relative));
}

// The drive root here is "/": the backups of a temporary directory lie below /__repfile_backup,
// on the fake clock's date.
struct BackupsRemoved {
  const TempDir& dir;
  ~BackupsRemoved() {
    std::error_code ignored;
    std::filesystem::remove_all("/__repfile_backup/2025-12-06" + dir.host(), ignored);
  }
};

// Files of very different sizes are read out of order by several readers; the findings still
// come, each once, in the order the walk gave the files, and only the infected ones are
// cleaned. A file the walk names that is a link or gone is counted as done, never as scanned.
// The same whether the walk names each file by its path or hands the directory it opened (more
// files than the walk may hand ahead of the readers, whose sizes are heard only as they are read).
void FindingsComeInTheOrderOfTheWalk(bool fromFolder) {
  SCOPED_TRACE(fromFolder ? "from the opened folder" : "by path");
  TempDir dir;
  BackupsRemoved backups{dir};
  CleaningState state;
  state.executableDirectory = dir.drive("app") + "\\";
  std::vector<std::string> names, infected;
  for (int i = 0; i < 300; ++i) {
    // Walk order is not name order: the names run backwards.
    const std::string name = "f" + std::to_string(1000 - i) + ".php";
    const bool bad = i % 7 == 3;
    dir.write(name, std::string(i % 10 == 0 ? 400000 : 50 + i, 'x') + (bad ? "evil" : ""));
    names.push_back(name);
    if (bad) infected.push_back(name);
  }
  names.push_back("gone.php");
  const CleaningPatterns patterns({"evil"});
  CleaningContext context = state.Context(patterns);
  std::vector<std::string> found;
  ScanPassCalls calls;
  calls.finding = [&](const ScanFile& file, const CleaningOutcome& outcome) {
    EXPECT_EQ(outcome.result, CleaningOutcome::Result::kCleaned);
    EXPECT_EQ(outcome.found, 1);
    const std::string path = plat::WideToGbk(file.longPath);
    found.push_back(path.substr(path.rfind('\\') + 1));
  };
  std::atomic<bool> stop{false};
  const ScanTally tally = RunScanPass(
      state.services, context,
      [&](const std::function<void(ScanFile)>& add) {
        const auto folder = fromFolder ? plat::OpenFolderWithoutLinks(LongPath(dir, "")) : nullptr;
        for (const std::string& name : names) {
          add({LongPath(dir, name), fromFolder ? 0u : 100u, folder, plat::GbkToWide(name)});
        }
      },
      stop, calls);
  EXPECT_EQ(found, infected);
  EXPECT_EQ(tally.total, 301u);
  EXPECT_EQ(tally.done, 301u);
  EXPECT_EQ(tally.scanned, 300u);
  EXPECT_EQ(tally.found, infected.size());
  EXPECT_EQ(tally.cleaned, infected.size());
  for (const std::string& name : infected) EXPECT_EQ(dir.read(name).find("evil"), std::string::npos);
}

TEST(ScanPass, FindingsComeInTheOrderOfTheWalk) {
  FindingsComeInTheOrderOfTheWalk(false);
  FindingsComeInTheOrderOfTheWalk(true);
}

// A stop request: no file is taken after it, and the pass ends although the walk has more.
TEST(ScanPass, StopTakesNoFurtherFile) {
  TempDir dir;
  BackupsRemoved backups{dir};
  CleaningState state;
  state.executableDirectory = dir.drive("app") + "\\";
  for (int i = 0; i < 50; ++i) dir.write("f" + std::to_string(i) + ".php", "evil");
  const CleaningPatterns patterns({"evil"});
  CleaningContext context = state.Context(patterns);
  std::atomic<bool> stop{false};
  ScanPassCalls calls;
  int findings = 0;
  calls.finding = [&](const ScanFile&, const CleaningOutcome&) {
    if (++findings == 5) stop = true;
  };
  const ScanTally tally = RunScanPass(
      state.services, context,
      [&](const std::function<void(ScanFile)>& add) {
        for (int i = 0; i < 50 && !stop; ++i) {
          add({LongPath(dir, "f" + std::to_string(i) + ".php"), 4, nullptr, u""});
        }
      },
      stop, calls);
  EXPECT_EQ(findings, 5);
  EXPECT_EQ(tally.cleaned, 5u);
  int left = 0;
  for (int i = 0; i < 50; ++i) left += dir.read("f" + std::to_string(i) + ".php") == "evil";
  EXPECT_EQ(left, 45);
}

}  // namespace
