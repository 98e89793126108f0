/*
 * Checks the metrics text and the file that carries it. FormatMetrics output goes through Samples,
 * which tests its layout in groups of three lines and hands back the sample lines for an exact
 * comparison. The fixture writes samples into a temporary directory with MetricsFile, then looks
 * at the file, its mode, the console and the log. A MetricsFile remembers that it has reported a
 * failure, so the order of writes on one object matters.
 */
#include "monitor/services/metrics_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/monitor/cleaning/cleaning_state.h"
#include "tests/support/test_support.h"

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Every sample is one "name value" line, preceded by its metric's HELP and TYPE lines, as a
// Prometheus text-format reader takes it; the samples, in order.
std::vector<std::string> Samples(const std::string& text) {
  // getline drops the line ends, so a missing last one would go unseen in Lines.
  EXPECT_TRUE(text.ends_with("\n")) << "the last line ends too";
  const std::vector<std::string> lines = Lines(text);
  const std::regex sample("^[a-z_]+ [0-9.e+]+$");
  const std::regex type("^# TYPE ([a-z_]+) (gauge|counter)$");
  const std::regex help("^# HELP ([a-z_]+) [ -~]+$");
  std::vector<std::string> samples;
  // A count that is not a multiple of three means some metric lacks a line; the loop's i + 2 bound
  // then skips the incomplete group instead of reading past the end.
  EXPECT_EQ(lines.size() % 3, 0u) << text;
  for (size_t i = 0; i + 2 < lines.size(); i += 3) {
    std::smatch helped, typed;
    const std::string name = lines[i + 2].substr(0, lines[i + 2].find(' '));
    EXPECT_TRUE(std::regex_match(lines[i + 2], sample)) << lines[i + 2];
    EXPECT_TRUE(std::regex_match(lines[i], helped, help) && helped[1] == name) << lines[i];
    EXPECT_TRUE(std::regex_match(lines[i + 1], typed, type) && typed[1] == name) << lines[i + 1];
    // The type must be counter exactly when the name ends in _total.
    EXPECT_EQ(typed[2] == "counter", name.ends_with("_total")) << name;
    samples.push_back(lines[i + 2]);
  }
  return samples;
}

TEST(MetricsText, EachSampleFollowsItsHelpAndTypeLines) {
  struct Case {
    const char* what;
    MetricsSample sample;
    std::vector<std::string> samples;
  };
  // Apart from up and failed, both 1, each field has a value of its own, so two fields swapped in
  // the text would show.
  MetricsSample busy;
  busy.up = true;
  busy.watchedDirectories = 3;
  busy.queuedFiles = 9999;
  busy.scanned = 5000000000;  // beyond 32 bits
  busy.cleaned = 12;
  busy.found = 4;
  busy.failed = 1;
  busy.overflows = 2;
  busy.lastChangeSeconds = 1765000000;
  const Case cases[] = {
      {"stopped, nothing seen",
       MetricsSample{},
       {"qodfilerep_up 0", "qodfilerep_watched_directories 0", "qodfilerep_queued_files 0",
        "qodfilerep_files_scanned_total 0", "qodfilerep_files_cleaned_total 0",
        "qodfilerep_files_found_total 0", "qodfilerep_files_failed_total 0",
        "qodfilerep_queue_overflows_total 0", "qodfilerep_last_change_timestamp_seconds 0"}},
      {"watching, busy",
       busy,
       {"qodfilerep_up 1", "qodfilerep_watched_directories 3", "qodfilerep_queued_files 9999",
        "qodfilerep_files_scanned_total 5000000000", "qodfilerep_files_cleaned_total 12",
        "qodfilerep_files_found_total 4", "qodfilerep_files_failed_total 1",
        "qodfilerep_queue_overflows_total 2",
        "qodfilerep_last_change_timestamp_seconds 1765000000"}},
  };
  for (const Case& c : cases) {
    // The sample pattern admits exponents, but this comparison does not: 5000000000 must not come
    // out as 5e+09.
    EXPECT_EQ(Samples(FormatMetrics(c.sample)), c.samples) << c.what;
  }
}

class MetricsFileWrite : public ::testing::Test {
 protected:
  TempDir dir;
  FakeClock clock;
  RecordingConsole console;
  SilentLog log;
  MonitorServices services{clock, console, log, 1000, nullptr};
  MetricsFile file;
  MetricsSample sample;
  std::string executableDirectory = dir.drive() + "\\";

  size_t Said(const std::string& message) {
    size_t n = 0;
    for (size_t at = console.text.find(message); at != std::string::npos;
         at = console.text.find(message, at + 1)) {
      ++n;
    }
    return n;
  }
};

TEST_F(MetricsFileWrite, IsReadableByAllWhateverTheUmaskAndReplacedWhole) {
  // Under this umask a plain create with 0666 gives 0640, which others cannot read, so 0644 shows
  // that Write does not depend on it. The umask belongs to the whole process and is put back
  // before an ASSERT can leave the test early.
  const mode_t old = umask(0027);
  sample.up = true;
  file.Write(services, executableDirectory, dir.hostPath("qod.prom"), sample);
  sample.up = false;
  file.Write(services, executableDirectory, dir.drive("qod.prom"), sample);  // the drive form
  umask(old);
  struct stat st;
  ASSERT_EQ(stat(dir.hostPath("qod.prom").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  // sample has up false by now, so this matches only if the second write, by the drive form,
  // replaced the first.
  EXPECT_EQ(dir.read("qod.prom"), FormatMetrics(sample));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.host()),
                          std::filesystem::directory_iterator()),
            1)
      << "no temporary file left beside it";
  EXPECT_EQ(console.text, "");
}

TEST_F(MetricsFileWrite, AFailureIsSaidOnceAndAgainOnlyAfterAWriteWorked) {
  const std::string missing = dir.hostPath("none/qod.prom");
  const std::string message = "监控指标文件“" + missing + "”写入失败（目录不存在，或不是绝对路径）";
  file.Write(services, executableDirectory, missing, sample);
  file.Write(services, executableDirectory, missing, sample);
  EXPECT_EQ(Said(message), 1u) << console.text;
  EXPECT_NE(dir.read("__qodFileRepHelper.log").find(message), std::string::npos);

  // A write that works ends the silence: one message for the first two writes, two after the
  // fourth.
  std::filesystem::create_directories(dir.hostPath("none"));
  file.Write(services, executableDirectory, missing, sample);
  EXPECT_EQ(dir.read("none/qod.prom"), FormatMetrics(sample));
  std::filesystem::remove_all(dir.hostPath("none"));
  file.Write(services, executableDirectory, missing, sample);
  EXPECT_EQ(Said(message), 2u) << console.text;

  // A new object, because file has already reported its failure and would stay silent.
  MetricsFile relative;
  relative.Write(services, executableDirectory, "relative/qod.prom", sample);
  EXPECT_EQ(Said("监控指标文件“relative/qod.prom”写入失败（目录不存在，或不是绝对路径）"), 1u)
      << console.text;
}

TEST_F(MetricsFileWrite, NoPathWritesNothing) {
  file.Write(services, executableDirectory, "", sample);
  EXPECT_EQ(console.text, "");
  EXPECT_TRUE(std::filesystem::is_empty(dir.host()));
}

}  // namespace
