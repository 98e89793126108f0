// Files cleaned together: each is reported and treated as when cleaned alone, and a file that
// changes between the group's read and its own rename is left to its writer and queued again.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "monitor/cleaning/file_scan.h"
#include "platform/code_page.h"
#include "tests/monitor/cleaning/cleaning_state.h"
#include "tests/support/test_labels.h"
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

// A console on which another thread's line (as a failing clean command's) lands after every
// write, where a line printed in pieces would be split by it.
struct InterruptedConsole : plat::Console {
  static constexpr const char* kOther = "清除后命令“/x.sh”失败（退出码 3），文件 C:\\x.php";
  std::string text;
  size_t writes = 0;
  void Write(std::string_view gbk) override {
    text.append(gbk);
    ++writes;
    std::thread([&] { text.append(std::string("\r\n") + kOther); }).join();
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

QOD_LABELS(CleaningBatch, "threads");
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

// Each file's console line is one write: a line from another thread falls between whole lines,
// whatever the file's ending.
TEST_F(CleaningBatch, EachFilesLineIsWrittenWholeSoAnotherThreadsLineFallsBetweenLines) {
  dir.write("a.php", "a");
  dir.write("b.php", "b EVIL");
  dir.write("c.php", "c EVIL");
  chmod(dir.hostPath("c.php").c_str(), 0444);
  dir.write("blocked/d.php", "d EVIL");
  dir.write("e.php", "e EVIL");
  // A plain file where the backup folder of "blocked" would go.
  std::filesystem::create_directories("/__repfile_backup/2025-12-06" + dir.host());
  std::ofstream("/__repfile_backup/2025-12-06" + dir.hostPath("blocked")) << "in the way";
  InterruptedConsole interrupted;
  MonitorServices onto{state.clock, interrupted, state.log, 1000, nullptr};
  CleaningContext context = state.Context(patterns);
  std::vector<FileToClean> files = Files({"a.php", "b.php", "c.php", "blocked/d.php"});
  ScanAndCleanFiles(onto, context, files);
  context.reportOnly = true;
  std::vector<FileToClean> found = Files({"e.php"});
  ScanAndCleanFiles(onto, context, found);

  const std::vector<std::string> expected = {
      "扫描文件 1 - " + dir.drive("a.php") + " ... √，用时 0 ms",
      "扫描文件 2 - " + dir.drive("b.php") + " ... √，替换 1 处，用时 0 ms",
      "扫描文件 3 - " + dir.drive("c.php") + " ... ×，替换 1 处，但写入文件失败，用时 0 ms",
      "扫描文件 4 - " + dir.drive("blocked/d.php") +
          " ... ×，备份失败（备份路径中有链接或不是目录的文件），文件未修改，稍后自动重试，用时 0 ms",
      "扫描文件 5 - " + dir.drive("e.php") + " ... ！，发现 1 处（仅报告）",
  };
  std::vector<std::string> lines;
  size_t others = 0;
  for (size_t at = 0; at < interrupted.text.size();) {
    ASSERT_EQ(interrupted.text.compare(at, 2, "\r\n"), 0) << interrupted.text;
    const size_t end = std::min(interrupted.text.find("\r\n", at + 2), interrupted.text.size());
    const std::string line = interrupted.text.substr(at + 2, end - at - 2);
    if (line == InterruptedConsole::kOther) {
      ++others;
    } else {
      lines.push_back(line);
    }
    at = end;
  }
  EXPECT_EQ(lines, expected) << interrupted.text;
  EXPECT_EQ(others, interrupted.writes) << "no line of the other thread was cut either";
}
