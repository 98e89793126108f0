// The Monitor end to end: infected files written into watched trees come out clean, with their
// backups and replacement-log lines, and nothing else is touched.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "tests/e2e/monitor_install.h"

namespace fs = std::filesystem;

namespace {

// Each test page holds this text once, which is why the reports and log lines expected below give
// a count of 1.
const std::string kInjection = "<script src=\"http://spam.example/x.js\"></script>";

// The search resumes one byte after each match, so overlapping matches count too: "aa" is found
// twice in "aaa".
size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The console without the statistics lines, which the main thread may print between a scan
// line and its ending.
std::string FileLines(const std::string& console) {
  // The start takes in the line break before the statistics line. Erasing from there joins a split
  // scan line again: "x.php ..." + statistics + " √" becomes "x.php ... √".
  const std::string start = "\r\n文件监控已运行 ", end = "个 ...";
  std::string out = console;
  // The erased text's successor moves to the same position, so the search goes on from there and
  // also catches statistics lines that follow one another directly.
  for (size_t at = out.find(start); at != std::string::npos; at = out.find(start, at)) {
    size_t stop = out.find(end, at);
    // The console can be read while a statistics line is half written; without its ending there is
    // no known length to erase, so the rest stays.
    if (stop == std::string::npos) break;
    out.erase(at, stop + end.size() - at);
  }
  return out;
}

// Polls for at least 30 s (1500 waits of 20 ms). The whole console is filtered anew each time,
// because the ending of a scan line may arrive only after a statistics line.
bool WaitForFileLine(const MonitorInstall& install, const std::string& text) {
  for (int i = 0; i < 1500; ++i) {
    if (FileLines(install.Console()).find(text) != std::string::npos) return true;
    usleep(20000);
  }
  return false;
}

TEST(Cleaning, InfectedFilesAreCleanedBackedUpAndLogged) {
  MonitorInstall install;
  const std::string c = install.driveC(), d = install.root() + "/drive-d", e = install.root() + "/drive-e";
  fs::create_directories(c + "/www");
  fs::create_directories(d + "/site");
  fs::create_directories(e + "/site");
  // A directory of this name cannot be created while the plain file stands there, so D: tests
  // cleaning without a backup.
  WriteHostFile(d + "/__repfile_backup", "a plain file where the backup tree would go");
  WriteHostFile(install.root() + "/outside.php", "<?php " + kInjection);
  install.WriteDrivesIni("[Drives]\nC=" + c + "\nD=" + d + "\nE=" + e + "\n");
  install.Configure({"C:\\www", "D:\\site", "E:\\site"}, {".php"}, {kInjection});
  install.Start({{"/FileRep"}});
  ASSERT_TRUE(install.WaitForConsole("文件监控已运行")) << install.Console();

  const std::string original = "<?php echo 1; ?>" + kInjection + "\n<p>ok</p>";
  WriteHostFile(c + "/www/owned.php", "");
  // Giving a file to another user needs root, and the ownership checks near the end depend on it.
  chown((c + "/www/owned.php").c_str(), 65534, 65534);
  chmod((c + "/www/owned.php").c_str(), 0640);
  WriteHostFile(c + "/www/owned.php", original);
  WriteHostFile(c + "/www/ro.php", original);
  chmod((c + "/www/ro.php").c_str(), 0444);
  WriteHostFile(d + "/site/d.php", original);
  WriteHostFile(e + "/site/e.php", original);
  // The link has a watched extension and its target holds the injection, so following it would
  // show in the console or in the target's content.
  fs::create_symlink(install.root() + "/outside.php", c + "/www/x.php");

  ASSERT_TRUE(WaitForFileLine(install, "E:\\site\\e.php ... √，替换 1 处")) << install.Console();
  ASSERT_TRUE(WaitForFileLine(install, "D:\\site\\d.php ... √，替换 1 处")) << install.Console();
  ASSERT_TRUE(WaitForFileLine(install, "C:\\www\\owned.php ... √，替换 1 处")) << install.Console();
  ASSERT_TRUE(WaitForFileLine(install, "C:\\www\\ro.php ... ×，替换 1 处，但写入文件失败"));
  // A later file that is cleaned shows the worker has also taken the events of its own rewrites.
  WriteHostFile(c + "/www/later.php", original);
  ASSERT_TRUE(WaitForFileLine(install, "C:\\www\\later.php ... √，替换 1 处"));

  MonitorRun run = install.Stop();
  EXPECT_EQ(run.exitCode, 1);

  // Only the injected text goes; the line break after it stays.
  const std::string cleaned = "<?php echo 1; ?>\n<p>ok</p>";
  EXPECT_EQ(ReadHostFile(c + "/www/owned.php"), cleaned);
  EXPECT_EQ(ReadHostFile(d + "/site/d.php"), cleaned);
  EXPECT_EQ(ReadHostFile(e + "/site/e.php"), cleaned);
  EXPECT_EQ(ReadHostFile(c + "/www/ro.php"), original);
  EXPECT_EQ(ReadHostFile(install.root() + "/outside.php"), "<?php " + kInjection);
  EXPECT_EQ(Count(run.console, "C:\\www\\owned.php ..."), 1u) << "its own rewrite is not scanned";
  EXPECT_EQ(Count(run.console, "x.php"), 0u) << "a link is never read";

  struct stat st;
  ASSERT_EQ(stat((c + "/www/owned.php").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  // The mask drops the file type but keeps the setuid, setgid and sticky bits, so these must be
  // clear as well.
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  const std::string date = Today();
  EXPECT_EQ(ReadHostFile(c + "/__repfile_backup/" + date + "/www/owned.php"), original);
  EXPECT_EQ(ReadHostFile(e + "/__repfile_backup/" + date + "/site/e.php"), original);
  EXPECT_TRUE(fs::is_regular_file(d + "/__repfile_backup")) << "no backup there, cleaning went on";
  ASSERT_EQ(stat((c + "/__repfile_backup/" + date).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  std::string log;
  for (const auto& entry : fs::directory_iterator(install.appDir() + "/Log")) log += ReadHostFile(entry.path());
  // The groups are number, result and path; the count is fixed at 1. A line of another shape is
  // passed over and then missing from the list compared below.
  const std::regex line("(\\d+)\t\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\t(\\S+)\t1\t(\\S+)\r\n");
  std::vector<std::string> paths;
  for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it) {
    // The path goes first so that sorting orders by path.
    paths.push_back((*it)[3].str() + " " + (*it)[2].str());
  }
  // Directory order is unspecified and files may be cleaned in a different order on each run, so
  // the entries are sorted before comparing. Exact equality then also rejects a duplicate or an
  // extra entry.
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"C:\\www\\later.php 成功", "C:\\www\\owned.php 成功",
                                             "C:\\www\\ro.php 失败", "D:\\site\\d.php 成功",
                                             "E:\\site\\e.php 成功"}))
      << log;
}

}  // namespace
