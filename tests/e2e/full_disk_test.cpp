// The Monitor on a disk that fills up: the replacement log's lines wait in memory and reach the
// file once there is space again.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/e2e/monitor_install.h"

namespace fs = std::filesystem;

namespace {

const std::string kInjection = "<script src=\"http://spam.example/x.js\"></script>";
const std::string kFailed = "写入失败，请确认磁盘空间和文件的写入权限！";
// Only the first line waited through a failed write; the second was written when it was due.
const std::string kRecovered = "已恢复写入：写入失败时暂存的 1 条替换记录已补写。";

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A cleaning's console line ends apart from its start when a statistics line comes between,
// so the endings are counted.
bool WaitForCleanings(const MonitorInstall& install, size_t count) {
  for (int i = 0; i < 1500; ++i) {
    if (Count(install.Console(), " √，替换 1 处") >= count) return true;
    usleep(20000);
  }
  return false;
}

// A small file system of its own over a directory, gone again with the test.
class SmallTmpfs {
 public:
  explicit SmallTmpfs(const std::string& directory) : directory_(directory) {
    fs::create_directories(directory);
    mounted_ = mount("tmpfs", directory.c_str(), "tmpfs", 0, "size=64k,mode=0755") == 0;
  }
  ~SmallTmpfs() {
    if (mounted_) umount2(directory_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  // Writes one file until the file system has no block left.
  void Fill(const std::string& name) const {
    std::ofstream out(directory_ + "/" + name, std::ios::binary);
    const std::string block(4096, 'f');
    while (out.write(block.data(), block.size()) && out.flush()) {
    }
  }

 private:
  std::string directory_;
  bool mounted_ = false;
};

TEST(FullDisk, ReplacementLogLinesAreWrittenOnceThereIsSpaceAgain) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  MonitorInstall install;
  const SmallTmpfs logDisk(install.appDir() + "/Log");
  if (!logDisk.mounted()) GTEST_SKIP() << "this machine does not let root mount a tmpfs";
  logDisk.Fill("filler");
  fs::create_directories(install.driveC() + "/www");
  install.Configure({"C:\\www"}, {".php"}, {kInjection});
  install.Start({{"/FileRep"}});
  ASSERT_TRUE(install.WaitForConsole("文件监控已运行")) << install.Console();

  WriteHostFile(install.driveC() + "/www/a.php", "<?php " + kInjection);
  ASSERT_TRUE(WaitForCleanings(install, 1)) << install.Console();
  // The line is due after 30 s and the next supervision pass tries it.
  ASSERT_TRUE(install.WaitForConsole(kFailed, 60)) << install.Console();
  // A file cleaned during the outage goes after the one held back.
  WriteHostFile(install.driveC() + "/www/b.php", "<?php " + kInjection);
  ASSERT_TRUE(WaitForCleanings(install, 2)) << install.Console();
  ASSERT_EQ(Count(install.Console(), "C:\\www\\b.php ..."), 1u);

  fs::remove(install.appDir() + "/Log/filler");
  MonitorRun run = install.Stop(60);
  ASSERT_NE(run.exitCode, MonitorInstall::kHung) << run.errors;

  std::string log;
  for (const auto& entry : fs::directory_iterator(install.appDir() + "/Log")) {
    log += ReadHostFile(entry.path());
  }
  const size_t a = log.find("\t成功\t1\tC:\\www\\a.php\r\n"), b = log.find("\t成功\t1\tC:\\www\\b.php\r\n");
  ASSERT_NE(a, std::string::npos) << log;
  ASSERT_NE(b, std::string::npos) << log;
  EXPECT_LT(a, b);
  EXPECT_EQ(log.rfind("1\t", 0), 0u) << "whole lines only, each once: " << log;
  EXPECT_EQ(Count(log, "\r\n"), 2u) << log;

  EXPECT_EQ(Count(run.console, kFailed), 1u) << "once per outage";
  EXPECT_EQ(Count(run.console, kRecovered), 1u) << run.console;
  const std::string runLog = install.ReadFile("__qodFileRepHelper.log");
  EXPECT_EQ(Count(runLog, kFailed), 1u);
  EXPECT_EQ(Count(runLog, kRecovered), 1u);
  size_t events = 0;
  for (const std::string& entry : run.systemLog) {
    if (entry.find("[event 60004]") != std::string::npos) ++events;
  }
  EXPECT_EQ(events, 2u) << "the failure and the recovery";
}

}  // namespace
