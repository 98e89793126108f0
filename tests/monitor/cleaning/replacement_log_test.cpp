#include "monitor/cleaning/replacement_log.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/monitor/cleaning/cleaning_state.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace {

struct RecordingLog : plat::SystemLog {
  std::vector<std::pair<uint32_t, std::string>> entries;  // id and second string
  void ReportError(uint32_t id, const std::vector<std::string>& strings) override {
    entries.emplace_back(id, strings.size() > 1 ? strings[1] : "");
  }
  void Record(const plat::JournalRecord&) override {}
};

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The log of a test's own install, on a clock the test moves. The hour file can be made
// unwritable by putting a directory in its place, which stops root as well as anyone.
class ReplacementLogTest : public ::testing::Test {
 protected:
  TempDir dir;
  FakeClock clock;
  RecordingConsole console;
  RecordingLog systemLog;
  MonitorServices services{clock, console, systemLog, 1000, nullptr};
  ReplacementLogState log;
  const std::string hourFile = "Log/RepLog_2025-12-06_05.txt";  // the fake clock's hour

  void SetUp() override {
    fs::create_directories(dir.hostPath("Log"));
    ResetReplacementLog(log);
  }
  std::string exeDir() const { return dir.drive() + "\\"; }
  void Append(const std::string& path) { AppendReplacementLogLine(clock, log, true, 1, path); }
  void BlockTheFile() { fs::create_directories(dir.hostPath(hourFile)); }
  void FreeTheFile() { fs::remove(dir.hostPath(hourFile)); }
  void Flush(bool always = false) { FlushAndReportReplacementLog(services, exeDir(), log, always); }
  std::string Line(int number, const std::string& path) {
    return std::to_string(number) + "\t2025-12-06 05:46:40\t成功\t1\t" + path + "\r\n";
  }
  std::string RunLog() { return dir.read("__qodFileRepHelper.log"); }
};

const std::string kFailed = "写入失败，请确认磁盘空间和文件的写入权限！";
const std::string kRecovered = "已恢复写入";

TEST_F(ReplacementLogTest, FailedWriteKeepsTheLinesUntilAFlushCanWriteThem) {
  Append("C:\\www\\a.php");
  Append("C:\\www\\b.php");
  BlockTheFile();
  // The cleaning worker's own flush fails quietly; the supervision pass says so.
  FlushReplacementLogIfDue(clock, exeDir(), log, /*always=*/true);
  EXPECT_EQ(console.text, "");
  Flush();
  EXPECT_EQ(log.buffer, Line(1, "C:\\www\\a.php") + Line(2, "C:\\www\\b.php"));
  EXPECT_EQ(Count(console.text, kFailed), 1u) << console.text;
  EXPECT_NE(console.text.find("RepLog_2025-12-06_05.txt"), std::string::npos) << "names the file";
  EXPECT_EQ(Count(RunLog(), kFailed), 1u);
  ASSERT_EQ(systemLog.entries.size(), 1u);
  EXPECT_EQ(systemLog.entries[0].first, kEventReplacementLogUnwritten);

  // Still failing, with a line more: not said again.
  Append("C:\\www\\c.php");
  clock.tick += kFlushAgeMs + 1;
  Flush();
  EXPECT_EQ(Count(console.text, kFailed), 1u);
  EXPECT_EQ(systemLog.entries.size(), 1u);

  // Space again; the line appended after the last failure goes last, each line once.
  FreeTheFile();
  Append("C:\\www\\d.php");
  clock.tick += kFlushAgeMs + 1;
  Flush();
  EXPECT_EQ(dir.read(hourFile), Line(1, "C:\\www\\a.php") + Line(2, "C:\\www\\b.php") +
                                    Line(3, "C:\\www\\c.php") + Line(4, "C:\\www\\d.php"));
  EXPECT_EQ(log.buffer, "");
  EXPECT_NE(console.text.find(kRecovered + "：写入失败时暂存的 3 条替换记录已补写。"), std::string::npos)
      << console.text;
  EXPECT_EQ(Count(RunLog(), kRecovered), 1u);
  EXPECT_EQ(systemLog.entries.size(), 2u);

  // A later outage is a new one: said again. A removed Log directory is made again.
  fs::remove_all(dir.hostPath("Log"));
  fs::create_directories(dir.hostPath(hourFile));
  Append("C:\\www\\e.php");
  Flush(true);
  EXPECT_EQ(Count(console.text, kFailed), 2u);
  fs::remove_all(dir.hostPath("Log"));
  Flush(true);
  EXPECT_EQ(dir.read(hourFile), Line(5, "C:\\www\\e.php"));
  EXPECT_EQ(Count(console.text, kRecovered), 2u);
}

TEST_F(ReplacementLogTest, HoldLimitKeepsTheOldestLinesAndCountsTheRest) {
  BlockTheFile();
  const std::string path = "C:\\www\\" + std::string(20000, 'p') + ".php";
  const size_t lineBytes = Line(1, path).size() + 2;  // numbers grow to four digits
  const int fitting = static_cast<int>(kReplacementLogHoldLimit / lineBytes);
  const int appended = fitting + 50;
  Append(path);
  Flush(true);  // the outage starts with the first line
  for (int i = 2; i <= appended; ++i) Append(path);
  const int kept = static_cast<int>(log.bufferedLines);
  EXPECT_GE(kept, fitting);
  EXPECT_LT(kept, appended);
  EXPECT_LE(log.buffer.size(), kReplacementLogHoldLimit);

  Flush(true);
  EXPECT_EQ(Count(console.text, "替换记录的暂存已满（16 MB）"), 1u) << "said once";
  FreeTheFile();
  Flush(true);
  const std::string written = dir.read(hourFile);
  EXPECT_TRUE(log.buffer.empty());
  EXPECT_EQ(Count(written, "\r\n"), static_cast<size_t>(kept));
  EXPECT_EQ(written.substr(0, 2), "1\t");
  EXPECT_EQ(written.find(std::to_string(kept) + "\t"),
            written.size() - Line(kept, path).size())
      << "the oldest lines, in order, up to the bound";
  const std::string lost = std::to_string(appended - kept);
  EXPECT_NE(console.text.find("另有 " + lost + " 条替换记录因暂存已满而丢失"), std::string::npos)
      << console.text.substr(console.text.size() - 400);

  // Written again: numbering goes on, so the gap shows where lines are missing.
  Append("C:\\www\\next.php");
  Flush(true);
  EXPECT_TRUE(dir.read(hourFile).ends_with(Line(appended + 1, "C:\\www\\next.php")));
}

TEST_F(ReplacementLogTest, StopWithTheLogStillUnwritableSaysWhatIsLost) {
  Append("C:\\www\\a.php");
  Append("C:\\www\\b.php");
  BlockTheFile();
  FlushReplacementLogAtStop(services, exeDir(), log);
  EXPECT_EQ(Count(console.text, kFailed), 1u);
  EXPECT_NE(console.text.find("监控程序退出时替换日志仍无法写入，2 条替换记录未能保存！"),
            std::string::npos)
      << console.text;
  EXPECT_EQ(systemLog.entries.size(), 2u);

  // Written at the stop: nothing more to say.
  console.text.clear();
  FreeTheFile();
  FlushReplacementLogAtStop(services, exeDir(), log);
  EXPECT_EQ(Count(dir.read(hourFile), "\r\n"), 2u);
  EXPECT_EQ(console.text.find("退出时"), std::string::npos);
}

// A write that fails midway (a disk that fills in the middle of it) is cut back, so the file
// never holds a piece of a line that a later write repeats whole. A file size limit stops the
// write midway, as a full disk would.
TEST_F(ReplacementLogTest, WriteThatFailsMidwayLeavesOnlyWholeLines) {
  const std::string before = Line(1, "C:\\earlier.php");
  dir.write(hourFile, before);
  Append("C:\\www\\a.php");
  Append("C:\\www\\b.php");

  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit small = saved;
  small.rlim_cur = before.size() + 10;
  sighandler_t oldHandler = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  Flush(true);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
  signal(SIGXFSZ, oldHandler);

  EXPECT_EQ(dir.read(hourFile), before);
  Flush(true);
  EXPECT_EQ(dir.read(hourFile), before + Line(1, "C:\\www\\a.php") + Line(2, "C:\\www\\b.php"));
}

}  // namespace
