// The Monitor binary started the ways an administrator or the Control panel may start it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/e2e/monitor_install.h"
#include "tests/support/special_files.h"
#include "tests/support/test_labels.h"

namespace fs = std::filesystem;

namespace {

// The literals here hold GBK bytes, as the Monitor's console does under the default test locale,
// so they are compared unconverted. Only the system log and a UTF-8 terminal need GbkToUtf8 around
// them.
const std::string kBanner =
    "\r\n\r\n┏━━━━━━━━━━━━━━━━━━━━┓\r\n┃   Mavo网站专业级防火墙·文件监控助手   ┃"
    "\r\n┗━━━━━━━━━━━━━━━━━━━━┛\r\n\r\n\r\n";
const std::string kSeparator = "━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━";
// A start without configuration stops at the first check of the configuration.
const std::string kNoDirectories = "\r\n未设置需要监控的目录，例如“d:\\home”，程序退出！";
const std::string kClosingPrompt =
    "\r\n\r\n\r\n\r\n\r\n请点当前窗口右上角的“×”关闭窗口！\r\n\r\n\r\n";

// Gives the lines without their CR LF. An empty log gives no lines, and a last piece without CR LF
// fails the test and is left out.
std::vector<std::string> RunLogLines(const MonitorInstall& install) {
  std::string text = install.ReadFile("__qodFileRepHelper.log");
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find("\r\n", pos);
    EXPECT_NE(end, std::string::npos) << "every run-log line ends in CR LF";
    // The EXPECT above does not stop the loop. Without this break, npos + 2 would wrap round to 1
    // and the loop could search the same tail for ever.
    if (end == std::string::npos) break;
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 2;
  }
  return lines;
}

// "2026-12-15 07:18:50 - " then the text.
void ExpectRunLogLine(const std::string& line, const std::string& text) {
  // The stamp takes 19 characters (10 for the date, a space, 8 for the time) and " - " takes 3, so
  // the text starts at 22. The ASSERT keeps substr(22) from throwing on a shorter line; it leaves
  // this helper only, and the calling test goes on.
  ASSERT_GE(line.size(), 22u);
  EXPECT_EQ(line[4], '-');
  EXPECT_EQ(line[10], ' ');
  EXPECT_EQ(line.substr(19, 3), " - ");
  EXPECT_EQ(line.substr(22), text);
}

// The system log carries UTF-8, hence the conversion. The closing " | " stands before a third
// field that is empty in these events.
std::string Event(const std::string& first, const std::string& second) {
  return GbkToUtf8("[event 60001] " + first + " | " + second + " | ");
}

// The length is tested first because the subtraction is unsigned: with a tail longer than s it
// would wrap, and compare would throw.
bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// One start that ends before the configuration is read. The name becomes part of the test's name,
// so it may hold only letters, digits and underscores.
struct EarlyStop {
  const char* name;
  std::vector<std::string> args;
  std::string message;
};

// A wrong argument; every other stop before the watching ends with 3.
constexpr int kWrongArgument = 2;
constexpr int kCannotWatch = 3;

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// EarlyStop. Failures then show the case's name instead of a dump of its bytes.
void PrintTo(const EarlyStop& stop, std::ostream* os) { *os << stop.name; }

class EarlyStopTest : public ::testing::TestWithParam<EarlyStop> {};

TEST_P(EarlyStopTest, ReportsOnConsoleSystemLogAndRunLogThenCountsDown) {
  MonitorInstall install;
  MonitorRun run = install.Run({GetParam().args});
  const std::string& message = GetParam().message;

  EXPECT_EQ(run.exitCode, kWrongArgument);
  std::string expected = kBanner + "\r\n" + message + "\r\n\r\n\r\n";
  // Only the beginning is compared, because the countdown follows the message on the console.
  ASSERT_EQ(run.console.substr(0, expected.size()), expected);
  EXPECT_NE(run.console.find("请点当前窗口右上角“×”关闭当前窗口；或稍候 29 秒自动关闭 ...\r"),
            std::string::npos);
  // Each countdown text ends in a bare CR, so the next one overwrites it on a terminal. The number
  // is padded to two places, which gives 0 its extra space.
  EXPECT_TRUE(EndsWith(run.console, "请点当前窗口右上角“×”关闭当前窗口；或稍候  0 秒自动关闭 ...\r"));

  ASSERT_EQ(run.systemLog.size(), 1u);
  EXPECT_NE(run.systemLog[0].find("qodFileRepHelper["), std::string::npos);
  // The priority is facility times 8 plus severity: 1 * 8 + 3 = 11. Searching with rfind from
  // position 0 matches only at the very start of the entry.
  EXPECT_EQ(run.systemLog[0].rfind("<11>", 0), 0u) << "user facility, error severity";
  EXPECT_TRUE(EndsWith(run.systemLog[0], Event("qodFileRepHelper", message)));

  auto lines = RunLogLines(install);
  ASSERT_EQ(lines.size(), 2u);
  ExpectRunLogLine(lines[0], kSeparator);
  ExpectRunLogLine(lines[1], message);
  EXPECT_FALSE(install.Exists("Log")) << "nothing is prepared after an early stop";
}

// The number of arguments is judged before their content: none or two give the first message, even
// when one of them is a valid verb. A single argument that is no known verb gives the second, and
// an empty string counts as one argument.
INSTANTIATE_TEST_SUITE_P(
    Arguments, EarlyStopTest,
    ::testing::Values(EarlyStop{"NoArgument", {}, "未输入启动参数，运行失败！"},
                      EarlyStop{"TwoArguments", {"/FileRep", "x"}, "未输入启动参数，运行失败！"},
                      EarlyStop{"UnknownArgument", {"/start"}, "输入的启动参数有错误，命令未知，运行失败！"},
                      EarlyStop{"EmptyArgument", {""}, "输入的启动参数有错误，命令未知，运行失败！"},
                      EarlyStop{"HelpBesideTheVerb", {"--help", "/FileRep"}, "未输入启动参数，运行失败！"},
                      EarlyStop{"VersionTwice", {"--version", "--version"}, "未输入启动参数，运行失败！"},
                      EarlyStop{"HelpWithoutDashes", {"help"}, "输入的启动参数有错误，命令未知，运行失败！"},
                      EarlyStop{"FileRepWithDashes", {"--FileRep"}, "输入的启动参数有错误，命令未知，运行失败！"}),
    [](const auto& info) { return info.param.name; });

// The verb is taken in lower case too. The directories exist although the run fails, which shows
// that they are prepared before the configuration is checked.
TEST(Startup, AcceptedArgumentPreparesDirectoriesAndEndsAtClosingPrompt) {
  MonitorInstall install;
  MonitorRun run = install.Run({{"/filerep"}});
  EXPECT_EQ(run.exitCode, kCannotWatch);
  EXPECT_EQ(run.console, kBanner + kNoDirectories + kClosingPrompt);
  ASSERT_EQ(run.systemLog.size(), 1u);
  // Here the message itself fills the first field and the second is empty, unlike the early stops,
  // which put the program name first.
  EXPECT_TRUE(EndsWith(run.systemLog[0], GbkToUtf8("[event 60001] 未设置需要监控的目录，程序退出！ |  | ")));
  EXPECT_TRUE(fs::is_directory(install.appDir() + "/Log"));
  EXPECT_TRUE(fs::is_directory(install.appDir() + "/FMLog"));
  EXPECT_EQ(install.ReadFile("qodFileRepHelper.ini"), "[qodFileRepHelper]\r\nRunning=0\r\n");
  auto lines = RunLogLines(install);
  ASSERT_EQ(lines.size(), 2u);
  ExpectRunLogLine(lines[0], kSeparator);
  // The run log has no leading CR LF, so the first two bytes of the console text are dropped.
  ExpectRunLogLine(lines[1], kNoDirectories.substr(2));

  // A second start leaves a second separator and the same settings.
  run = install.Run({{"/FileRep"}});
  EXPECT_EQ(run.exitCode, kCannotWatch);
  // The log is appended to: two starts with two lines each make four.
  EXPECT_EQ(RunLogLines(install).size(), 4u);
  EXPECT_EQ(install.ReadFile("qodFileRepHelper.ini"), "[qodFileRepHelper]\r\nRunning=0\r\n");
}

TEST(Startup, ConsoleIsConvertedForUtf8Terminal) {
  MonitorInstall install;
  MonitorRun run = install.Run({{"/FileRep"}, "C.UTF-8"});
  EXPECT_EQ(run.console, GbkToUtf8(kBanner + kNoDirectories + kClosingPrompt));
}

// Together with the next test this fixes how the program's name is judged: a character after
// qodFileRepHelper ends the run with 0, while characters in front of it do no harm.
TEST(Startup, RenamedCopyEndsSilentlyAfterBannerAndSeparator) {
  MonitorInstall install("app", "qodFileRepHelper2");
  MonitorRun run = install.Run({{"/FileRep"}});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.console, kBanner);
  EXPECT_TRUE(run.systemLog.empty());
  auto lines = RunLogLines(install);
  ASSERT_EQ(lines.size(), 1u);
  ExpectRunLogLine(lines[0], kSeparator);
  EXPECT_FALSE(install.Exists("Log"));
}

TEST(Startup, NameWithCharactersInFrontStillRuns) {
  MonitorInstall install("app", "my_qodFileRepHelper");
  MonitorRun run = install.Run({{"/FileRep"}});
  EXPECT_EQ(run.console, kBanner + kNoDirectories + kClosingPrompt);
}

// Where the executable directory cannot be had, nothing is written beside the program.
void ExpectExeDirectoryFailure(const MonitorInstall& install, const MonitorRun& run,
                               const std::vector<std::string>& expectedLog) {
  EXPECT_EQ(run.exitCode, kCannotWatch);
  // The message is 17 bytes in GBK: seven wide characters of two bytes each and the three letters
  // of EXE. The 2 is the CR LF before it.
  EXPECT_EQ(run.console.substr(0, kBanner.size() + 2 + 17), kBanner + "\r\n获取EXE路径失败！");
  EXPECT_EQ(run.systemLog.size(), expectedLog.size());
  for (size_t i = 0; i < expectedLog.size() && i < run.systemLog.size(); ++i) {
    EXPECT_TRUE(EndsWith(run.systemLog[i], expectedLog[i])) << run.systemLog[i];
  }
  EXPECT_FALSE(install.Exists("__qodFileRepHelper.log"));
}

TEST(Startup, ProgramInDriveRootFails) {
  MonitorInstall install("");
  MonitorRun run = install.Run({{"/FileRep"}});
  ExpectExeDirectoryFailure(install, run, {Event("qodFileRepHelper", "获取EXE路径失败！")});
}

TEST(Startup, ProgramOutsideEveryDriveFails) {
  MonitorInstall install;
  // Only D: is mapped, to a directory that does not contain the program, so the program has no
  // drive path.
  install.WriteDrivesIni("[Drives]\nD=" + install.root() + "/elsewhere\n");
  MonitorRun run = install.Run({{"/FileRep"}});
  ExpectExeDirectoryFailure(install, run, {Event("qodFileRepHelper", "获取EXE路径失败！")});
}

TEST(Startup, ProgramPathOf260CharactersIsReported) {
  std::string deep = "app/" + std::string(120, 'd') + "/" + std::string(120, 'e');
  MonitorInstall install(deep);
  MonitorRun run = install.Run({{"/FileRep"}});
  // Two entries are expected in this order: the failed call first, then the general message that
  // the other failures of this kind give alone.
  ExpectExeDirectoryFailure(
      install, run,
      {GbkToUtf8("[event 60118] qodFileRepHelper | 函数 GetModuleFileName(NULL, szPathBuff, "
                 "sizeof(szPathBuff)) 失败 - 2！ | "),
       Event("qodFileRepHelper", "获取EXE路径失败！")});
}

TEST(Startup, MissingDrivesIniMapsTheWholeTreeToC) {
  MonitorInstall install;
  install.RemoveDrivesIni();
  MonitorRun run = install.Run({{"/FileRep"}});
  EXPECT_EQ(run.console, kBanner + kNoDirectories + kClosingPrompt);
  EXPECT_TRUE(run.errors.empty()) << run.errors;
  EXPECT_EQ(RunLogLines(install).size(), 2u);
}

TEST(Startup, MalformedDrivesIniLinesAreNamedAndSkipped) {
  MonitorInstall install;
  install.WriteDrivesIni("[Drives]\r\nthis is not a mapping\r\nEE=/x\r\nD=relative/path\r\nC=" +
                         install.driveC() + "/\r\n\x01\xff\xfe\r\n");
  MonitorRun run = install.Run({{"/FileRep"}});
  EXPECT_EQ(run.console, kBanner + kNoDirectories + kClosingPrompt);
  EXPECT_NE(run.errors.find("drives.ini"), std::string::npos);
  EXPECT_NE(run.errors.find("line 2"), std::string::npos) << run.errors;
  EXPECT_EQ(RunLogLines(install).size(), 2u);
}

// A file that is present but maps nothing does not fall back to the whole tree as C:, as a missing
// file does.
TEST(Startup, DrivesIniWithoutUsableMappingFailsClearly) {
  MonitorInstall install;
  install.WriteDrivesIni("[Drives]\r\ngarbage\r\n");
  MonitorRun run = install.Run({{"/FileRep"}});
  ExpectExeDirectoryFailure(install, run, {Event("qodFileRepHelper", "获取EXE路径失败！")});
  EXPECT_NE(run.errors.find("drives.ini"), std::string::npos);
}

// What stands in a configuration file's place is named, through the path of every other early
// stop, and the Monitor ends; a FIFO used to hold it for ever after its banner.
TEST(Startup, ConfigurationFileThatIsNoFileIsNamedAndEndsTheRun) {
  const struct {
    const char* file;
    Special kind;
    const char* described;
  } cases[] = {{"qodFileRepHelper.ini", Special::kFifo, "一个命名管道（FIFO）"},
               {"drives.ini", Special::kFifo, "一个命名管道（FIFO）"},
               {"qodFileRepHelper.ini", Special::kDirectory, "一个目录"},
               {"Config/FmRepFileInfo.txt", Special::kFifo, "一个命名管道（FIFO）"}};
  for (const auto& c : cases) {
    MonitorInstall install;
    install.Configure({"C:\\www"}, {".php"}, {"<script>evil()</script>"}, "Running=0\r\n");
    // Configure may have put a regular file there, and the name must be free before the special
    // file is made.
    fs::remove(install.appDir() + "/" + c.file);
    ASSERT_TRUE(MakeSpecial(install.appDir() + "/" + c.file, c.kind)) << c.file;
    install.Start({{"/FileRep"}});
    MonitorRun run = install.Wait(60);
    // A run still waiting on a FIFO is reported as hung after the limit, and the ASSERT then skips
    // the remaining cases.
    ASSERT_NE(run.exitCode, MonitorInstall::kHung) << c.file << run.errors;
    EXPECT_EQ(run.exitCode, kCannotWatch) << c.file;

    // With drives.ini refused the whole tree is C:, so that file is named by its full path.
    std::string path = std::string(c.file) == "drives.ini" ? "C:" + install.appDir() + "/" + c.file
                                                            : "C:/app/" + std::string(c.file);
    for (char& ch : path) {
      if (ch == '/') ch = '\\';
    }
    const std::string message =
        "配置文件“" + path + "”是" + c.described + "，不是普通文件，无法读取，程序退出！";
    const std::string expected = kBanner + "\r\n" + message + "\r\n\r\n\r\n";
    EXPECT_EQ(run.console.substr(0, expected.size()), expected) << c.file;
    ASSERT_EQ(run.systemLog.size(), 1u) << c.file;
    EXPECT_TRUE(EndsWith(run.systemLog[0], Event("qodFileRepHelper", message))) << c.file;
    const auto lines = RunLogLines(install);
    ASSERT_EQ(lines.size(), 2u) << c.file;
    ExpectRunLogLine(lines[1], message);
    struct stat st;
    // lstat looks at the name itself and opens nothing; opening a FIFO to check it could block the
    // test.
    EXPECT_EQ(lstat((install.appDir() + "/" + c.file).c_str(), &st), 0);
    EXPECT_FALSE(S_ISREG(st.st_mode)) << "left as it was: " << c.file;
  }
}

TEST(Startup, UnwritableExecutableDirectoryStillStarts) {
  MonitorInstall install;
  chmod(install.appDir().c_str(), 0555);
  MonitorInstall::Options options{{"/FileRep"}};
  // Root is not held back by the mode 0555, so the Monitor has to run as another user for the
  // directory to be unwritable.
  options.asUnprivileged = true;
  MonitorRun run = install.Run(options);
  EXPECT_EQ(run.exitCode, kCannotWatch);
  EXPECT_EQ(run.console, kBanner + kNoDirectories + kClosingPrompt) << run.errors;
  EXPECT_FALSE(install.Exists("Log"));
  EXPECT_FALSE(install.Exists("FMLog"));
  EXPECT_FALSE(install.Exists("__qodFileRepHelper.log"));
}

QOD_TEST_LABELS(Startup, CountdownTakesItsThirtySeconds, "slow");
TEST(Startup, CountdownTakesItsThirtySeconds) {
  MonitorInstall install;
  // With no arguments the run takes the early stop, the one that counts down.
  MonitorInstall::Options options{{}};
  options.countdownSecondMs = 1000;
  MonitorRun run = install.Run(options);
  EXPECT_EQ(run.exitCode, kWrongArgument);
  // Thirty texts, 29 down to 0, at a real second each take about 30 seconds; the half second less
  // leaves room for timing.
  EXPECT_GE(run.seconds, 29.5);
  for (int n = 29; n >= 0; --n) {
    char number[8];
    std::snprintf(number, sizeof number, "%2d", n);
    EXPECT_NE(run.console.find(std::string("或稍候 ") + number + " 秒自动关闭 ...\r"),
              std::string::npos)
        << n;
  }
}

}  // namespace
