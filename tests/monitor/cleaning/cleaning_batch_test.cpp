// Files cleaned together: each is reported and treated as when cleaned alone, and a file that
// changes between the group's read and its own rename is left to its writer and queued again.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <string>
#include <vector>

#include "monitor/cleaning/file_scan.h"
#include "platform/code_page.h"
#include "tests/monitor/cleaning/cleaning_state.h"
#include "tests/support/test_support.h"

namespace {

// A console that lets the test act at the moment a given line has been printed.
struct HookedConsole : plat::Console {
  std::string text;
  std::string when;
  std::function<void()> then;
  void Write(std::string_view gbk) override {
    text.append(gbk);
    if (then && text.find(when) != std::string::npos) std::exchange(then, nullptr)();
  }
  void WaitForKey() override {}
};

class CleaningBatch : public ::testing::Test {
 protected:
  TempDir dir;
  CleaningState state;
  HookedConsole console;
  MonitorServices services{state.clock, console, state.log, 1000, nullptr};
  CleaningPatterns patterns{std::vector<std::string>{"EVIL"}};

  void SetUp() override { state.executableDirectory = dir.drive("app") + "\\"; }
  std::u16string LongPath(const std::string& relative) {
    return plat::GbkToWide("\\\\?\\" + dir.drive(relative));
  }
  // The drive root here is "/": the backups of a temporary file lie below /__repfile_backup.
  std::string Backup(const std::string& relative) {
    std::ifstream in("/__repfile_backup/2025-12-06" + dir.hostPath(relative), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void TearDown() override { std::filesystem::remove_all("/__repfile_backup/2025-12-06" + dir.host()); }
  std::vector<FileToClean> Files(const std::vector<std::string>& names) {
    std::vector<FileToClean> files(names.size());
    for (size_t i = 0; i < names.size(); ++i) files[i].longPath = LongPath(names[i]);
    return files;
  }
};

TEST_F(CleaningBatch, AFileChangedBeforeItsRenameIsQueuedAgainAndKeepsTheWritersContent) {
  dir.write("a.php", "a EVIL");
  dir.write("b.php", "b EVIL");
  dir.write("c.php", "c EVIL");
  // By the time a's line is printed, every file of the group has been read and backed up.
  console.when = dir.drive("a.php") + " ... √，替换 1 处";
  console.then = [&] { dir.write("b.php", "b EVIL, written again"); };
  CleaningContext context = state.Context(patterns);
  std::vector<FileToClean> files = Files({"a.php", "b.php", "c.php"});
  ScanAndCleanFiles(services, context, files);

  EXPECT_EQ(dir.read("a.php"), "a ");
  EXPECT_EQ(dir.read("b.php"), "b EVIL, written again");
  EXPECT_EQ(dir.read("c.php"), "c ");
  EXPECT_EQ(files[1].outcome.result, CleaningOutcome::Result::kBusy);
  EXPECT_EQ(files[1].handled, 1);
  EXPECT_NE(console.text.find(dir.drive("b.php") +
                              " ... ○，文件仍在被其他程序使用或改动，稍后重新处理，用时 0 ms"),
            std::string::npos)
      << console.text;
  // Each file's lines, in the order of the group, numbered as they are printed.
  const size_t a = console.text.find("扫描文件 1 - " + dir.drive("a.php"));
  const size_t b = console.text.find("扫描文件 2 - " + dir.drive("b.php"));
  const size_t c = console.text.find("扫描文件 3 - " + dir.drive("c.php") + " ... √，替换 1 处");
  EXPECT_TRUE(a < b && b < c) << console.text;
  EXPECT_EQ(Backup("b.php"), "b EVIL") << "the backup made before still stands";
  EXPECT_EQ(Backup("a.php"), "a EVIL");

  std::u16string due;
  state.clock.tick += state.quietMs;
  ASSERT_TRUE(state.events->TakeDueChangeEvent(state.quietMs, &due));
  EXPECT_EQ(due, LongPath("b.php"));
  EXPECT_FALSE(state.events->TakeDueChangeEvent(state.quietMs, &due));
}

}  // namespace

// A group large enough to be read, cleaned and staged side by side: each file's result, its
// lines and their order are those of files taken one by one - what needs nothing written is
// said first, in the group's order, then each cleaning in the group's order.
TEST_F(CleaningBatch, FilesWorkedOnSideBySideAreReportedInTheGroupsOrder) {
  enum Kind { kInfected, kClean, kNotText, kDatabase };
  const Kind kinds[] = {kInfected, kClean, kInfected, kNotText, kInfected, kDatabase, kClean};
  std::vector<std::string> names;
  std::vector<Kind> kindOf;
  for (size_t i = 0; i < 42; ++i) {
    const Kind kind = kinds[i % std::size(kinds)];
    const std::string name = "f" + std::to_string(i) + ".php";
    const std::string number = std::to_string(i);
    switch (kind) {
      case kInfected: dir.write(name, "page " + number + " EVIL end"); break;
      case kClean: dir.write(name, "page " + number); break;
      case kNotText: dir.write(name, std::string("bin\0ary EVIL ", 13) + number); break;
      case kDatabase:
        dir.write(name, std::string("\x00\x01\x00\x00Standard Jet DB\x00\x01\x00\x00", 23) +
                            std::string(90000, 'x') + " EVIL");
        break;
    }
    names.push_back(name);
    kindOf.push_back(kind);
  }
  CleaningContext context = state.Context(patterns);
  std::vector<FileToClean> files = Files(names);
  ScanAndCleanFiles(services, context, files);

  std::string expected;
  unsigned number = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    if (kindOf[i] == kClean) {
      expected += "\r\n扫描文件 " + std::to_string(++number) + " - " + dir.drive(names[i]) +
                  " ... √，用时 0 ms";
    }
  }
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string number_i = std::to_string(i);
    switch (kindOf[i]) {
      case kInfected:
        expected += "\r\n扫描文件 " + std::to_string(++number) + " - " + dir.drive(names[i]) +
                    " ... √，替换 1 处，用时 0 ms";
        EXPECT_EQ(dir.read(names[i]), "page " + number_i + "  end");
        EXPECT_EQ(Backup(names[i]), "page " + number_i + " EVIL end");
        EXPECT_EQ(files[i].outcome.result, CleaningOutcome::Result::kCleaned) << names[i];
        EXPECT_EQ(files[i].outcome.found, 1) << names[i];
        break;
      case kClean:
        EXPECT_EQ(files[i].outcome.result, CleaningOutcome::Result::kClean) << names[i];
        break;
      case kNotText:
      case kDatabase:
        EXPECT_EQ(files[i].outcome.result, CleaningOutcome::Result::kSkipped) << names[i];
        EXPECT_EQ(Backup(names[i]), "") << names[i];
        break;
    }
    EXPECT_EQ(files[i].handled, 1) << names[i];
  }
  EXPECT_EQ(console.text, expected);
  // The replacement log holds the cleanings in the same order.
  size_t at = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    if (kindOf[i] != kInfected) continue;
    const size_t line = state.replacementLog.buffer.find("\t" + dir.drive(names[i]) + "\r\n", at);
    ASSERT_NE(line, std::string::npos) << names[i] << "\n" << state.replacementLog.buffer;
    at = line;
  }
}
