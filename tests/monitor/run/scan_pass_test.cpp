#include "monitor/run/scan_pass.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "monitor/cleaning/content_check.h"
#include "monitor/cleaning/file_scan.h"
#include "platform/code_page.h"
#include "tests/monitor/cleaning/cleaning_state.h"
#include "tests/support/test_labels.h"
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

// Files of very different sizes are read out of order by several checkers; the findings still
// come, each once, in the order the walk gave the files, and only the infected ones are
// cleaned. A file the walk names that is a link or gone is counted as done, never as scanned.
// The same whether the walk names each file by its path or hands the directory it opened (more
// files than the walk may hand ahead of the first one not yet reported).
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

QOD_LABELS(ScanPass, "threads");
TEST(ScanPass, FindingsComeInTheOrderOfTheWalk) {
  FindingsComeInTheOrderOfTheWalk(false);
  FindingsComeInTheOrderOfTheWalk(true);
}

// What a pass said, in the order it said it.
struct Transcript {
  std::vector<std::string> findings;  // path and pieces found
  ScanTally tally;
  std::string replacementLog;
  std::vector<std::string> journal;
};

void ExpectSame(const Transcript& got, const Transcript& expected) {
  EXPECT_EQ(got.findings, expected.findings);
  EXPECT_EQ(got.tally.total, expected.tally.total);
  EXPECT_EQ(got.tally.done, expected.tally.done);
  EXPECT_EQ(got.tally.scanned, expected.tally.scanned);
  EXPECT_EQ(got.tally.found, expected.tally.found);
  EXPECT_EQ(got.tally.reported, expected.tally.reported);
  EXPECT_EQ(got.tally.bytes, expected.tally.bytes);
  EXPECT_EQ(got.replacementLog, expected.replacementLog);
  EXPECT_EQ(got.journal, expected.journal);
}

std::vector<std::string> Messages(const RecordingLog& log) {
  std::vector<std::string> messages;
  for (const plat::JournalRecord& record : log.records) messages.push_back(record.message);
  return messages;
}

// A report-only pass over a tree of clean, infected, skipped, unreadable and vanished files says
// exactly what the same files looked at one after the other on one thread say, in the same order.
// Checkers reuse their buffers: a small clean file read after a large infected one is clean.
TEST(ScanPass, SaysWhatOneFileAtATimeSays) {
  TempDir dir;
  struct Entry {
    std::string directory, name;
  };
  std::vector<Entry> walk;
  for (int i = 0; i < 400; ++i) {
    const std::string directory = "d" + std::to_string(i % 5);
    const std::string name = "f" + std::to_string(i) + ".php";
    std::string body;
    switch (i % 11) {
      case 0: body = std::string(300000, 'a') + "evil" + std::string(1000, 'b'); break;
      case 1: body = "tiny"; break;  // after a large one, in a buffer that held "evil" further on
      case 2: body = std::string(2000 + i, 'c') + "evil evil"; break;
      case 3: body = std::string(100, 'd') + '\0' + "evil"; break;  // not text: looked at, not found
      case 4: body = ""; break;                                     // empty: not looked at
      default: body = std::string(50 + i * 13, static_cast<char>('e' + i % 7)); break;
    }
    dir.write(directory + "/" + name, body);
    walk.push_back({directory, name});
  }
  // Too large, a link, one gone before it is read, and one held by a writer of ours.
  CleaningState reference;
  dir.write("d1/huge.php", std::string(reference.maxFileSize, 'h') + "evil");
  std::filesystem::create_symlink(dir.hostPath("d0/f0.php"), dir.hostPath("d2/link.php"));
  dir.write("d3/held.php", "evil");
  const int held = open(dir.hostPath("d3/held.php").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(held, F_OFD_SETLK, &lock), 0);
  walk.insert(walk.begin() + 3, {"d1", "huge.php"});
  walk.insert(walk.begin() + 50, {"d2", "link.php"});
  walk.insert(walk.begin() + 120, {"d3", "gone.php"});
  walk.insert(walk.begin() + 260, {"d3", "held.php"});
  const CleaningPatterns patterns({"evil"});

  // One file at a time, on this thread.
  reference.executableDirectory = dir.drive("app") + "\\";
  CleaningContext referenceContext = reference.Context(patterns);
  referenceContext.reportOnly = true;
  Transcript expected;
  for (const Entry& entry : walk) {
    const std::u16string path = LongPath(dir, entry.directory + "\\" + entry.name);
    ++expected.tally.total;
    ++expected.tally.done;
    uint64_t bytes = 0;
    const LookAhead result = LookForPatterns(patterns, reference.maxFileSize, path, &bytes);
    if (result == LookAhead::kNotExamined) continue;
    ++expected.tally.scanned;
    expected.tally.bytes += bytes;
    if (result != LookAhead::kFound) continue;
    CleaningOutcome outcome;
    ScanAndCleanFile(reference.services, referenceContext, path, &outcome);
    ++expected.tally.found;
    ++expected.tally.reported;
    expected.findings.push_back(plat::WideToGbk(path) + " " + std::to_string(outcome.found));
  }
  expected.replacementLog = reference.replacementLog.buffer;
  expected.journal = Messages(reference.log);
  ASSERT_EQ(expected.tally.found, 74u);

  // The pass, each file read by its name in the directory the walk opened (but the first
  // directory, named by path as the walk names those it cannot open without a link).
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    CleaningState state;
    state.executableDirectory = reference.executableDirectory;
    CleaningContext context = state.Context(patterns);
    context.reportOnly = true;
    Transcript got;
    ScanPassCalls calls;
    calls.finding = [&](const ScanFile& file, const CleaningOutcome& outcome) {
      got.findings.push_back(plat::WideToGbk(file.longPath) + " " + std::to_string(outcome.found));
    };
    std::atomic<bool> stop{false};
    got.tally = RunScanPass(
        state.services, context,
        [&](const std::function<void(ScanFile)>& add) {
          std::map<std::string, std::shared_ptr<const plat::Folder>> folders;
          for (const Entry& entry : walk) {
            auto& folder = folders[entry.directory];
            if (folder == nullptr && entry.directory != "d0") {
              folder = plat::OpenFolderWithoutLinks(LongPath(dir, entry.directory));
            }
            add({LongPath(dir, entry.directory + "\\" + entry.name), 0, folder,
                 plat::GbkToWide(entry.name)});
          }
        },
        stop, calls);
    got.replacementLog = state.replacementLog.buffer;
    got.journal = Messages(state.log);
    ExpectSame(got, expected);
  }
  close(held);
}

// A stop request: no file is taken after it, and the pass ends although the walk has more and
// the checkers have results ready further on.
void StopTakesNoFurtherFile(bool fromFolder) {
  SCOPED_TRACE(fromFolder ? "from the opened folder" : "by path");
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
        const auto folder = fromFolder ? plat::OpenFolderWithoutLinks(LongPath(dir, "")) : nullptr;
        for (int i = 0; i < 50 && !stop; ++i) {
          const std::string name = "f" + std::to_string(i) + ".php";
          add({LongPath(dir, name), 4, folder, plat::GbkToWide(name)});
        }
      },
      stop, calls);
  EXPECT_EQ(findings, 5);
  EXPECT_EQ(tally.cleaned, 5u);
  EXPECT_EQ(tally.done, 5u);
  int left = 0;
  for (int i = 0; i < 50; ++i) left += dir.read("f" + std::to_string(i) + ".php") == "evil";
  EXPECT_EQ(left, 45);
}

TEST(ScanPass, StopTakesNoFurtherFile) {
  StopTakesNoFurtherFile(false);
  StopTakesNoFurtherFile(true);
}

}  // namespace
