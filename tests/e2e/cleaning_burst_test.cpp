// Bursts of infected files, cleaned in groups whose backups and new contents reach the disk
// together: every file is cleaned once, with a whole backup and one line of its own, and a file
// whose backup cannot be made is left as it is without holding up the others.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/monitor_install.h"

namespace fs = std::filesystem;

namespace {

const std::string kInjection = "<script src=\"http://spam.example/x.js\"></script>";

std::string Page(size_t i) { return "<?php echo " + std::to_string(i) + "; ?>" + kInjection + "<p>ok</p>"; }
std::string Cleaned(size_t i) { return "<?php echo " + std::to_string(i) + "; ?><p>ok</p>"; }

// Waits until the console holds `count` times `piece`; false after `seconds`.
bool WaitForCount(const MonitorInstall& install, const std::string& piece, size_t count,
                  double seconds) {
  for (double waited = 0; waited < seconds; waited += 0.05) {
    if (Count(WithoutStatisticsLines(install.Console()), piece) >= count) return true;
    usleep(50000);
  }
  return false;
}

struct Site {
  std::string host, drive;  // the file as the host and the console name it
};

std::vector<Site> WriteBurst(const MonitorInstall& install, const std::vector<std::string>& folders,
                             size_t perFolder) {
  std::vector<Site> files;
  for (const std::string& folder : folders) {
    fs::create_directories(install.driveC() + "/www/" + folder);
    for (size_t i = 0; i < perFolder; ++i) {
      const std::string name = folder + "/p" + std::to_string(i) + ".php";
      WriteHostFile(install.driveC() + "/www/" + name, Page(files.size()));
      files.push_back({name, "C:\\www\\" + folder + "\\p" + std::to_string(i) + ".php"});
    }
  }
  return files;
}

TEST(CleaningBurst, FilesOfNewFoldersAreAllCleanedWithWholeBackupsAndOneLineEach) {
  MonitorInstall install;
  fs::create_directories(install.driveC() + "/www");
  install.Configure({"C:\\www"}, {".php"}, {kInjection});
  install.Start({{"/FileRep"}});
  ASSERT_TRUE(install.WaitForConsole("文件监控已运行")) << install.Console();

  const std::vector<Site> files = WriteBurst(install, {"n0", "n1", "n2", "n3"}, 75);
  ASSERT_TRUE(WaitForCount(install, " ... √，替换 1 处", files.size(), 120)) << install.Console();
  const MonitorRun run = install.Stop();
  EXPECT_EQ(run.exitCode, 1);

  const std::string console = WithoutStatisticsLines(run.console);
  const std::string log = ReplacementLog(install);
  const std::string backups = install.driveC() + "/__repfile_backup/" + Today() + "/www/";
  for (size_t i = 0; i < files.size(); ++i) {
    const Site& file = files[i];
    EXPECT_EQ(ReadHostFile(install.driveC() + "/www/" + file.host), Cleaned(i)) << file.drive;
    EXPECT_EQ(ReadHostFile(backups + file.host), Page(i)) << file.drive;
    EXPECT_EQ(Count(console, " - " + file.drive + " ... √，替换 1 处，用时 "), 1u) << file.drive;
    EXPECT_EQ(Count(log, "\t成功\t1\t" + file.drive + "\r\n"), 1u) << file.drive;
  }
  EXPECT_EQ(Count(console, "扫描文件 "), files.size()) << "each cleaned once, its own rewrite left alone";
}

TEST(CleaningBurst, FilesWhoseBackupIsBlockedStayWhileTheRestAreCleaned) {
  MonitorInstall install;
  fs::create_directories(install.driveC() + "/www");
  // A plain file where the backup folder of "blocked" would go.
  WriteHostFile(install.driveC() + "/__repfile_backup/" + Today() + "/www/blocked", "in the way");
  install.Configure({"C:\\www"}, {".php"}, {kInjection});
  install.Start({{"/FileRep"}});
  ASSERT_TRUE(install.WaitForConsole("文件监控已运行")) << install.Console();

  const std::vector<Site> files = WriteBurst(install, {"blocked", "free"}, 30);
  const std::string refused = " ... ×，备份失败（备份路径中有链接或不是目录的文件），文件未修改，稍后自动重试";
  ASSERT_TRUE(WaitForCount(install, refused, 30, 60)) << install.Console();
  ASSERT_TRUE(WaitForCount(install, " ... √，替换 1 处", 30, 60)) << install.Console();
  const MonitorRun run = install.Stop();

  const std::string console = WithoutStatisticsLines(run.console);
  for (size_t i = 0; i < files.size(); ++i) {
    const Site& file = files[i];
    const bool blocked = file.host.rfind("blocked/", 0) == 0;
    EXPECT_EQ(ReadHostFile(install.driveC() + "/www/" + file.host), blocked ? Page(i) : Cleaned(i))
        << file.drive;
    EXPECT_EQ(Count(console, " - " + file.drive + (blocked ? refused : " ... √，替换 1 处")), 1u)
        << file.drive;
  }
  EXPECT_EQ(ReadHostFile(install.driveC() + "/__repfile_backup/" + Today() + "/www/blocked"),
            "in the way");
}

// Every "\r\n"-separated line of `console` (the first, before any break, included).
std::vector<std::string> Lines(const std::string& console) {
  std::vector<std::string> lines;
  size_t at = 0;
  for (size_t end; (end = console.find("\r\n", at)) != std::string::npos; at = end + 2) {
    lines.push_back(console.substr(at, end - at));
  }
  lines.push_back(console.substr(at));
  return lines;
}

bool StartsWith(const std::string& text, const std::string& start) {
  return text.compare(0, start.size(), start) == 0;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The reports of a failing command come from another thread while the burst is cleaned: they
// stand between the cleaning lines, never inside one.
TEST(CleaningBurst, FailingCommandLinesStandBetweenWholeCleaningLines) {
  MonitorInstall install;
  fs::create_directories(install.driveC() + "/www");
  const std::string script = install.root() + "/fails.sh";
  WriteHostFile(script, "#!/bin/sh\nexit 3\n");
  chmod(script.c_str(), 0755);
  install.Configure({"C:\\www"}, {".php"}, {kInjection}, "OnCleanCommand=" + script + "\r\n");
  install.Start({{"/FileRep"}});
  ASSERT_TRUE(install.WaitForConsole("文件监控已运行")) << install.Console();

  const std::vector<Site> files = WriteBurst(install, {"c0", "c1", "c2", "c3"}, 60);
  const std::string failed = "清除后命令“" + script + "”失败（退出码 3），文件 ";
  ASSERT_TRUE(WaitForCount(install, failed, files.size(), 120)) << install.Console();
  const MonitorRun run = install.Stop();
  EXPECT_EQ(run.exitCode, 1);

  size_t scans = 0, failures = 0;
  for (const std::string& line : Lines(run.console)) {
    if (line.find("扫描文件") != std::string::npos) {
      ++scans;
      EXPECT_TRUE(StartsWith(line, "扫描文件 ") && EndsWith(line, " ms") &&
                  line.find(" ... √，替换 1 处，用时 ") != std::string::npos &&
                  line.find("清除后命令") == std::string::npos)
          << line;
    } else if (line.find("清除后命令") != std::string::npos) {
      ++failures;
      EXPECT_TRUE(StartsWith(line, failed) && EndsWith(line, ".php") &&
                  Count(line, "清除后命令") == 1 && line.find("文件监控已运行") == std::string::npos)
          << line;
    }
  }
  EXPECT_EQ(scans, files.size());
  EXPECT_EQ(failures, files.size());
  for (const Site& file : files) {
    EXPECT_EQ(Count(run.console, "\r\n" + failed + file.drive + "\r\n") +
                  (EndsWith(run.console, failed + file.drive) ? 1 : 0),
              1u)
        << file.drive;
  }
}

}  // namespace

// A Monitor killed while a burst's groups are staged side by side, flushed or committed leaves
// every file with its old or its new content, every backup copy whole, and no stray file that
// a later Monitor could take for a script.
TEST(CleaningBurst, KilledMidGroupLeavesEveryFileAndEveryBackupWhole) {
  for (int delayUs : {0, 3000, 20000}) {
    MonitorInstall install;
    fs::create_directories(install.driveC() + "/www");
    install.Configure({"C:\\www"}, {".php"}, {kInjection});
    install.Start({{"/FileRep"}});
    ASSERT_TRUE(install.WaitForConsole("文件监控已运行")) << install.Console();
    const std::vector<Site> files = WriteBurst(install, {"k0", "k1"}, 150);
    ASSERT_TRUE(WaitForCount(install, " ... √，替换 1 处", 1, 60)) << install.Console();
    usleep(static_cast<useconds_t>(delayUs));
    install.Kill(SIGKILL);
    install.Wait();

    const std::string backups = install.driveC() + "/__repfile_backup/" + Today() + "/www/";
    size_t cleaned = 0;
    for (size_t i = 0; i < files.size(); ++i) {
      const std::string path = install.driveC() + "/www/" + files[i].host;
      const std::string now = ReadHostFile(path);
      EXPECT_TRUE(now == Page(i) || now == Cleaned(i)) << files[i].drive << " after " << delayUs;
      if (now == Cleaned(i)) {
        ++cleaned;
        EXPECT_EQ(ReadHostFile(backups + files[i].host), Page(i)) << files[i].drive;
      } else if (fs::exists(backups + files[i].host)) {
        EXPECT_EQ(ReadHostFile(backups + files[i].host), Page(i)) << files[i].drive;
      }
    }
    EXPECT_GE(cleaned, 1u);
    for (const char* folder : {"k0", "k1"}) {
      size_t scripts = 0;
      for (const auto& entry : fs::directory_iterator(install.driveC() + "/www/" + folder)) {
        scripts += entry.path().extension() == ".php";
      }
      EXPECT_EQ(scripts, 150u) << folder;
    }
  }
}
