// The MetricsFile setting: the watching Monitor's counters for node_exporter's textfile
// collector, rewritten at every pass and once more at the orderly stop.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "tests/e2e/monitor_install.h"

namespace fs = std::filesystem;

namespace {

const std::string kInjection = "<script src=\"http://spam.example/x.js\"></script>";
const std::string kPage = "<?php echo 'page'; ?>\n";

bool WaitFor(const std::function<bool()>& done, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    usleep(20000);
  }
  return true;
}

// The samples of a metrics file by name; empty while there is no file.
std::map<std::string, std::string> Samples(const std::string& path) {
  std::map<std::string, std::string> samples;
  if (!fs::exists(path)) return samples;
  std::istringstream in(ReadHostFile(path));
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    const size_t space = line.find(' ');
    samples[line.substr(0, space)] = line.substr(space + 1);
  }
  return samples;
}

// Run under the service's umask. The metrics directory is missing at first (said once, the
// watching goes on), then made; a page is cleaned and another, whose backup folder is blocked by
// a plain file, fails; beside it a report-only Monitor finds one.
TEST(Metrics, TheFileShowsTheRunAndItsStop) {
  MonitorInstall cleaning, reporting;
  const std::string www = cleaning.driveC() + "/www";
  fs::create_directories(www);
  const std::string textfiles = cleaning.root() + "/node-exporter";
  const std::string file = textfiles + "/qodfilerep.prom";
  cleaning.Configure({"C:\\www"}, {".php"}, {kInjection}, "MetricsFile=" + file + "\r\n");
  WriteHostFile(cleaning.driveC() + "/__repfile_backup/" + Today() + "/www/blocked", "");
  fs::create_directories(www + "/blocked");

  const std::string reportedWww = reporting.driveC() + "/www";
  fs::create_directories(reportedWww);
  fs::create_directories(reporting.driveC() + "/metrics");
  const std::string reportedFile = reporting.driveC() + "/metrics/qodfilerep.prom";
  // The drive form, through drives.ini.
  reporting.Configure({"C:\\www"}, {".php"}, {kInjection},
                      "ReportOnly=1\r\nMetricsFile=C:\\metrics\\qodfilerep.prom\r\n");

  const mode_t umaskBefore = umask(0027);
  cleaning.Start({{"/FileRep"}});
  reporting.Start({{"/FileRep"}});
  umask(umaskBefore);

  const std::string missing = "监控指标文件“" + file + "”写入失败（目录不存在，或不是绝对路径），每次检查时将重试！";
  ASSERT_TRUE(cleaning.WaitForConsole(missing)) << cleaning.Console();
  fs::create_directories(textfiles);
  WriteHostFile(www + "/a.php", kPage + kInjection);
  WriteHostFile(www + "/blocked/b.php", kPage + kInjection);
  WriteHostFile(reportedWww + "/c.php", kPage + kInjection);

  ASSERT_TRUE(WaitFor(
      [&] {
        std::map<std::string, std::string> s = Samples(file);
        return s["qodfilerep_files_cleaned_total"] == "1" && s["qodfilerep_files_failed_total"] == "1";
      },
      30))
      << ReadHostFile(file) << cleaning.Console();
  ASSERT_TRUE(WaitFor([&] { return Samples(reportedFile)["qodfilerep_files_found_total"] == "1"; },
                      30))
      << ReadHostFile(reportedFile) << reporting.Console();
  std::map<std::string, std::string> watching = Samples(file);
  EXPECT_EQ(watching["qodfilerep_up"], "1");
  EXPECT_EQ(watching["qodfilerep_watched_directories"], "1");
  // Each page's own changes, and those of the cleaning's rewrite.
  EXPECT_GE(std::stoll(watching["qodfilerep_files_scanned_total"]), 2);
  EXPECT_EQ(watching["qodfilerep_files_found_total"], "0");
  EXPECT_EQ(watching["qodfilerep_queue_overflows_total"], "0");
  EXPECT_GE(std::stoll(watching["qodfilerep_last_change_timestamp_seconds"]),
            std::chrono::duration_cast<std::chrono::seconds>(
                std::chrono::system_clock::now().time_since_epoch())
                    .count() -
                60);
  EXPECT_EQ(Samples(reportedFile)["qodfilerep_files_cleaned_total"], "0");

  const MonitorRun run = cleaning.Stop();
  const MonitorRun reported = reporting.Stop();
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(Samples(file)["qodfilerep_up"], "0") << ReadHostFile(file);
  EXPECT_EQ(Samples(file)["qodfilerep_files_cleaned_total"], "1");
  EXPECT_EQ(Samples(reportedFile)["qodfilerep_up"], "0") << ReadHostFile(reportedFile);
  for (const std::string& path : {file, reportedFile}) {
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_mode & 07777, 0644u) << path;
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(textfiles), fs::directory_iterator()), 1)
      << "nothing but the file in the collector's directory";
  EXPECT_EQ(Count(run.console, missing), 1u) << run.console;
  EXPECT_EQ(Count(cleaning.ReadFile("__qodFileRepHelper.log"), missing), 1u);
  EXPECT_EQ(reported.console.find("监控指标文件"), std::string::npos) << reported.console;
}

}  // namespace
