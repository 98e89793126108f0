// --help, -h, /? and --version through the real binary: they answer and end, touching nothing.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/monitor_install.h"

namespace {

// One real second per countdown second: a countdown would show in the run time, not only on
// the console.
MonitorRun RunWith(const MonitorInstall& install, const std::string& argument,
                   const std::string& locale = "zh_CN.GBK") {
  // These braces fill the first two members of Options, args and locale, by position; the others
  // keep their defaults, so reordering that struct would break this line.
  MonitorInstall::Options options{{argument}, locale};
  // At the default of 1 ms per countdown second, a 30-second countdown would last 30 ms and pass
  // the 10-second limit in ExpectNothingElseHappened.
  options.countdownSecondMs = 1000;
  return install.Run(options);
}

// Nothing of a start: no banner, no countdown, no prompt, no run log, no directories, no
// settings, no system log.
void ExpectNothingElseHappened(const MonitorInstall& install, const MonitorRun& run) {
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_LT(run.seconds, 10) << "a countdown takes 30";
  EXPECT_EQ(run.console.find("Mavo"), std::string::npos) << "no banner";
  EXPECT_EQ(run.console.find("自动关闭"), std::string::npos) << "no countdown";
  EXPECT_EQ(run.console.find("关闭窗口"), std::string::npos) << "no closing prompt";
  // The answers end their lines with a bare \n, whereas the statistics lines of a watching run
  // start with \r\n, so a single carriage return already betrays other output.
  EXPECT_EQ(run.console.find('\r'), std::string::npos);
  EXPECT_TRUE(run.errors.empty()) << run.errors;
  EXPECT_TRUE(run.systemLog.empty());
  // A new install holds only the program and drives.ini, so whichever of these four names exists
  // now was made by the run itself.
  EXPECT_FALSE(install.Exists("__qodFileRepHelper.log"));
  EXPECT_FALSE(install.Exists("qodFileRepHelper.ini"));
  EXPECT_FALSE(install.Exists("Log"));
  EXPECT_FALSE(install.Exists("FMLog"));
}

struct Spelling {
  const char* name;
  const char* argument;
  bool usage;  // else the version
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// Spelling; without it a failing case would be shown as raw bytes.
void PrintTo(const Spelling& spelling, std::ostream* os) { *os << spelling.argument; }

class InformationVerbTest : public ::testing::TestWithParam<Spelling> {};

TEST_P(InformationVerbTest, AnswersAndEndsWithoutStarting) {
  MonitorInstall install;
  MonitorRun run = RunWith(install, GetParam().argument);
  ExpectNothingElseHappened(install, run);
  if (GetParam().usage) {
    // rfind with position 0 can match only at the very start, which makes this a "starts with"
    // check: a line printed before the usage fails it.
    EXPECT_EQ(run.console.rfind("用法：qodFileRepHelper <命令>\n", 0), 0u) << run.console;
  } else {
    // regex_match must cover the whole console, so a second line or a missing final \n fails. The
    // text in parentheses may vary but not be empty.
    EXPECT_TRUE(std::regex_match(run.console,
                                 std::regex(R"(qodFileRepHelper 1\.00 \([A-Za-z0-9._+-]+\)\n)")))
        << run.console;
  }
}

// The lambda supplies the test names because googletest accepts only letters, digits and
// underscores there, which rules out "--help" or "/?". Each name must also be unique.
INSTANTIATE_TEST_SUITE_P(
    Spellings, InformationVerbTest,
    ::testing::Values(Spelling{"LongHelp", "--help", true}, Spelling{"ShortHelp", "-h", true},
                      Spelling{"SlashQuestion", "/?", true},
                      Spelling{"HelpInCapitals", "--HELP", true},
                      Spelling{"ShortHelpInCapitals", "-H", true},
                      Spelling{"Version", "--version", false},
                      Spelling{"VersionMixedCase", "--Version", false}),
    [](const auto& info) { return info.param.name; });

// Lines of the usage that hold every one of `words`.
size_t LinesHolding(const std::string& text, const std::vector<std::string>& words) {
  size_t count = 0, pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    // On a last line without \n, end is npos and the length becomes huge; substr cuts it at the
    // end of the text.
    std::string line = text.substr(pos, end - pos);
    bool all = true;
    for (const std::string& word : words) all = all && line.find(word) != std::string::npos;
    count += all ? 1 : 0;
    // npos + 1 would wrap to 0 and start the search over without end, so the last line jumps to
    // text.size().
    pos = end == std::string::npos ? text.size() : end + 1;
  }
  return count;
}

TEST(InformationVerbs, UsageListsVerbsSettingsExitCodesSignalsAndLogs) {
  MonitorInstall install;
  const std::string usage = RunWith(install, "--help").console;

  for (const char* verb : {"/FileRep", "--help", "-h", "/?", "--version"}) {
    EXPECT_NE(usage.find(verb), std::string::npos) << verb;
  }
  // Key, default and accepted values on one line each.
  const std::vector<std::vector<std::string>> settings = {
      {"chkfileadd ", " 1 ", "0、1"},          {"chkfileremove ", " 0 ", "0、1"},
      {"chkfilemodify ", " 1 ", "0、1"},       {"chkfilerennameold ", " 0 ", "0、1"},
      {"chkfilerennamenew ", " 1 ", "0、1"},   {"maxfilesize ", " 5120 ", "261 - 5119"},
      {"chkfiletime ", " 3 ", "3 - 30"},       {"RepLineMinLen ", " 20 ", "5 - 8192"},
      {"autodelfmlog ", " 30 ", "1 - 59"},     {"Running ", " 0 ", "0、1"},
      {"RepFileChkVal ", "(无)", "32 位十六进制"},     {"HomePage ", "https://www.example.com"}};
  EXPECT_EQ(LinesHolding(usage, {"http(s):// 网址", "官方网站"}), 1u) << "HomePage continued";
  for (const auto& row : settings) {
    // Exactly one line must hold the whole row: 0 means a changed value or a split line, 2 a
    // repeated one. The blanks in " 20 " keep it from matching inside 5120.
    EXPECT_EQ(LinesHolding(usage, row), 1u) << row[0];
  }
  // The leading \n ties each code to the start of a line, so a 0 or 1 within a settings row does
  // not count.
  for (const char* code : {"\n  0  ", "\n  1  ", "\n  2  启动参数错误", "\n  3  未能开始监控"}) {
    EXPECT_NE(usage.find(code), std::string::npos) << "exit code" << code;
  }
  EXPECT_EQ(LinesHolding(usage, {"SIGTERM", "SIGINT", "SIGQUIT", "Running=0"}), 1u);
  EXPECT_EQ(LinesHolding(usage, {"SIGHUP", "重新读取", "systemctl reload"}), 1u);
  for (const char* log : {"__qodFileRepHelper.log", "Log/RepLog_YYYY-MM-DD_HH.txt",
                          "journalctl -t qodFileRepHelper"}) {
    EXPECT_NE(usage.find(log), std::string::npos) << log;
  }
}

TEST(InformationVerbs, UsageIsConvertedForUtf8Terminal) {
  MonitorInstall install;
  const std::string gbk = RunWith(install, "--help").console;
  const std::string utf8 = RunWith(install, "--help", "C.UTF-8").console;
  EXPECT_EQ(utf8, GbkToUtf8(gbk));
  // A usage that was empty or plain ASCII would pass the comparison above without any conversion;
  // this makes sure there was something to convert.
  EXPECT_NE(utf8, gbk);
}

TEST(InformationVerbs, RenamedCopyStillAnswers) {
  MonitorInstall install("app", "qodFileRepHelper2");
  MonitorRun run = RunWith(install, "--version");
  ExpectNothingElseHappened(install, run);
  // The copy is called qodFileRepHelper2, yet the answer must carry the fixed name: the blank
  // after "qodFileRepHelper" rules out the 2.
  EXPECT_EQ(run.console.rfind("qodFileRepHelper 1.00 (", 0), 0u);
}

}  // namespace
