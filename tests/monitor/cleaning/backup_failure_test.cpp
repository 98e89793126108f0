// No rewrite without a whole backup: a file whose copy cannot be made is left as it was,
// reported once per cause, listed for another try, and cleaned once the copy can be made.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "monitor/cleaning/backup_copy.h"
#include "monitor/cleaning/file_scan.h"
#include "platform/code_page.h"
#include "tests/monitor/cleaning/cleaning_state.h"
#include "tests/support/small_tmpfs.h"
#include "tests/support/test_labels.h"
#include "tests/support/test_support.h"

namespace {

// The backup folder of the test clock's day for drive C:, which the default table maps to "/".
// Only the level named after the test's own directory is changed: the levels above are shared
// with every test that runs beside this one.
const std::string kBackupDay = "/__repfile_backup/2025-12-06";

size_t Count(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

class BackupFailureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state.executableDirectory = dir.drive("app") + "\\";
    level = kBackupDay + dir.host();
    ASSERT_EQ(plat::MakePrivateDirectories(u"\\\\?\\C:\\__repfile_backup\\2025-12-06\\tmp"),
              plat::BackupError::kNone);
  }
  void TearDown() override {
    disk.reset();
    std::error_code ignored;
    std::filesystem::remove_all(level, ignored);
  }
  int Scan(const std::string& relative) {
    CleaningContext context = state.Context(patterns);
    return ScanAndCleanFile(state.services, context,
                            plat::GbkToWide("\\\\?\\" + dir.drive(relative)));
  }
  // Whatever stands at the test's own level of the backup tree, gone.
  void Clear() {
    disk.reset();
    std::error_code ignored;
    std::filesystem::remove_all(level, ignored);
  }

  TempDir dir;
  CleaningState state;
  CleaningPatterns patterns{std::vector<std::string>{"<evil>"}};
  std::string level;
  std::unique_ptr<SmallTmpfs> disk;
};

QOD_LABELS(BackupFailureTest, "threads");
TEST_F(BackupFailureTest, FileStaysAsItWasReportedOncePerCauseAndIsCleanedOnceTheCopyCanBeMade) {
  const std::string elsewhere = dir.hostPath("elsewhere");
  std::filesystem::create_directories(elsewhere);
  const std::string kInTheWay = "备份路径中有链接或不是目录的文件";
  const struct Step {
    const char* what;
    std::function<bool()> obstruct;  // false: this machine cannot set it up (not root)
    std::string reason;
    bool reported;
  } steps[] = {
      {"a link where the backup tree goes",
       [&] { return symlink(elsewhere.c_str(), level.c_str()) == 0; }, kInTheWay, true},
      {"the same link at the next try", [] { return true; }, kInTheWay, false},
      {"a plain file in its place: the same cause",
       [&] {
         Clear();
         std::ofstream(level) << "x";
         return true;
       },
       kInTheWay, false},
      {"a full disk",
       [&] {
         Clear();
         std::filesystem::create_directories(level);
         disk = std::make_unique<SmallTmpfs>(level, 64 * 1024);
         disk->Fill("filler");
         return disk->mounted();
       },
       "磁盘空间不足", true},
      {"a read-only disk",
       [&] {
         Clear();
         std::filesystem::create_directories(level);
         disk = std::make_unique<SmallTmpfs>(level, 64 * 1024, /*readOnly=*/true);
         return disk->mounted();
       },
       "没有写入备份目录的权限", true},
  };

  dir.write("site/a.php", "keep<evil>");
  size_t reports = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (!step.obstruct()) break;  // the steps that need root come last
    const std::string consoleBefore = state.console.text;
    const uint32_t searchedBefore = state.statistics.searched;
    EXPECT_EQ(Scan("site/a.php"), 1);
    EXPECT_EQ(dir.read("site/a.php"), "keep<evil>") << "no rewrite without a backup";
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
    EXPECT_EQ(state.retries.Count(), 1u) << "tried again later";
    if (!step.reported) {
      EXPECT_EQ(state.console.text, consoleBefore);
      EXPECT_EQ(state.statistics.searched, searchedBefore);
      EXPECT_EQ(state.log.records.size(), reports);
      continue;
    }
    ++reports;
    const std::string line = "扫描文件 " + std::to_string(searchedBefore + 1) + " - " +
                             dir.drive("site/a.php") + " ... ×，备份失败（" + step.reason +
                             "），文件未修改，稍后自动重试，用时 0 ms";
    EXPECT_EQ(state.console.text.substr(consoleBefore.size()), "\r\n" + line);
    ASSERT_EQ(state.log.records.size(), reports);
    EXPECT_EQ(state.log.records.back().eventId, 60003u);
    EXPECT_EQ(state.log.records.back().event, "failed");
    EXPECT_EQ(state.log.records.back().message,
              "文件“" + dir.drive("site/a.php") + "”备份失败（" + step.reason +
                  "），文件未修改，稍后自动重试。备份位置：C:\\__repfile_backup\\2025-12-06" +
                  dir.drive("site/a.php").substr(2));
  }
  EXPECT_EQ(Count(state.replacementLog.buffer, "\t失败\t1\t" + dir.drive("site/a.php") + "\r\n"),
            reports);

  Clear();
  const std::string consoleBefore = state.console.text;
  EXPECT_EQ(Scan("site/a.php"), 1);
  EXPECT_EQ(dir.read("site/a.php"), "keep");
  EXPECT_EQ(state.console.text.substr(consoleBefore.size()),
            "\r\n扫描文件 " + std::to_string(reports + 1) + " - " + dir.drive("site/a.php") +
                " ... √，替换 1 处，用时 0 ms");
  EXPECT_EQ(Count(state.replacementLog.buffer, "\t成功\t1\t" + dir.drive("site/a.php") + "\r\n"), 1u);
  std::ifstream backup(kBackupDay + dir.hostPath("site/a.php"), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(backup), {}), "keep<evil>");
  EXPECT_EQ(state.retries.Count(), 0u);
}

}  // namespace
