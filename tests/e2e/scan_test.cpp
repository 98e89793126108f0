// /Scan through the real binary: one pass over trees infected before it starts, every listed
// script file through the cleaning of a changed file, and the exit code a cron job acts on.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/monitor_install.h"

namespace fs = std::filesystem;

namespace {

const std::string kInjection = "<script src=\"http://spam.example/x.js\"></script>";
const std::string kOther = "<iframe src=\"http://bad.example/\" width=0></iframe>";

MonitorRun Scan(const MonitorInstall& install) {
  return install.Run(MonitorInstall::Options{{"/Scan"}});
}

// A site of `files` pages below C:\www, those `infected` picks with one to three pieces of both
// patterns, at the start, in the middle, at the end. The original of each, and what it must be
// once cleaned.
std::map<std::string, std::string> MakeSite(const MonitorInstall& install, int files,
                                            const std::function<bool(int)>& infected,
                                            std::map<std::string, std::string>* cleaned) {
  std::map<std::string, std::string> originals;
  int picked = 0;
  for (int i = 0; i < files; ++i) {
    const std::string path = install.driveC() + "/www/d" + std::to_string(i % 17) + "/s" +
                             std::to_string(i % 5) + "/page" + std::to_string(i) + ".php";
    const std::string body = "<?php echo " + std::to_string(i) + "; ?>\r\n" +
                             std::string(100 + (i * 37) % 3000, static_cast<char>('a' + i % 26)) +
                             "\r\n";
    std::string content = body;
    if (infected(i)) {
      switch (picked++ % 3) {
        case 0: content = kInjection + body; break;
        case 1: content = body.substr(0, 20) + kOther + body.substr(20) + kInjection; break;
        default: content = body + kInjection + kOther + kInjection; break;
      }
    }
    WriteHostFile(path, content);
    originals[path] = content;
    (*cleaned)[path] = body;
  }
  return originals;
}

// 2,000 pages of which 300 are infected, beside what must be left alone: a page in an excluded
// directory, a listed directory inside another (its files are cleaned once), an unlisted
// extension and a link named like a page. The first pass cleans exactly the 300 with their
// backups and log lines; the second finds nothing.
TEST(Scan, CleansEveryInfectedFileOnceThenFindsNothing) {
  MonitorInstall install;
  const std::string c = install.driveC();
  std::map<std::string, std::string> cleaned;
  const std::map<std::string, std::string> originals =
      MakeSite(install, 2000, [](int i) { return i % 20 < 3; }, &cleaned);
  const std::string excluded = c + "/www/skip/a.php", text = c + "/www/d1/notes.txt",
                    outside = install.root() + "/outside.php", link = c + "/www/d2/x.php";
  for (const std::string& path : {excluded, text, outside}) WriteHostFile(path, "<?php " + kInjection);
  fs::create_symlink(outside, link);
  install.WriteFile("Config/FMRepExDir.txt", "C:\\www\\skip\r\n");
  install.Configure({"C:\\www", "C:\\www\\d3"}, {".php"}, {kInjection, kOther});

  MonitorRun first = Scan(install);
  EXPECT_EQ(first.exitCode, 1) << first.console << first.errors;
  EXPECT_NE(first.console.find("扫描完成：共扫描 2000 个文件，发现 300 个，已清除 300 个，仅报告 0 个，失败 0 个"),
            std::string::npos)
      << first.console;
  EXPECT_EQ(Count(first.console, "发现 C:\\www\\"), 300u);
  EXPECT_EQ(first.console.find("扫描文件 "), std::string::npos) << "no line per file";
  const std::string someLine = "发现 C:\\www\\d3\\";
  EXPECT_NE(first.console.find(someLine), std::string::npos);
  EXPECT_EQ(Count(ReplacementLog(install), "成功"), 300u);
  EXPECT_EQ(Count(ReplacementLog(install), "\r\n"), 300u) << ReplacementLog(install);

  const std::string backups = c + "/__repfile_backup/" + Today() + "/";
  size_t backedUp = 0;
  for (const auto& [path, original] : originals) {
    const bool infected = original != cleaned[path];
    EXPECT_EQ(ReadHostFile(path), cleaned[path]) << path;
    const std::string backup = backups + path.substr(c.size() + 1);
    if (infected) {
      EXPECT_EQ(ReadHostFile(backup), original) << backup;
      ++backedUp;
    } else {
      EXPECT_FALSE(fs::exists(backup)) << backup;
    }
  }
  EXPECT_EQ(backedUp, 300u);
  for (const std::string& path : {excluded, text, outside}) {
    EXPECT_EQ(ReadHostFile(path), "<?php " + kInjection) << path;
  }
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_FALSE(install.Exists("qodFileRepHelper.lock")) << "the watching's lock is not taken";
  EXPECT_EQ(install.ReadFile("qodFileRepHelper.ini").find("Running"), std::string::npos);
  EXPECT_FALSE(install.Exists("__qodFileRepHelper.log")) << "the run log hears only of failures";

  MonitorRun second = Scan(install);
  EXPECT_EQ(second.exitCode, 0) << second.console;
  EXPECT_NE(second.console.find("共扫描 2000 个文件，发现 0 个，已清除 0 个"), std::string::npos)
      << second.console;
  EXPECT_EQ(second.console.find("发现 C:"), std::string::npos) << second.console;
  EXPECT_EQ(Count(ReplacementLog(install), "\r\n"), 300u);
}

// ReportOnly=1: every finding is reported, not a byte changes and no backup is made.
TEST(Scan, ReportOnlyChangesNothing) {
  MonitorInstall install;
  std::map<std::string, std::string> cleaned;
  const std::map<std::string, std::string> originals = MakeSite(install, 60, [](int i) { return i % 6 == 0; }, &cleaned);
  // The pass ends only once the command has heard of every finding.
  const std::string script = install.root() + "/on-clean.sh";
  WriteHostFile(script, "#!/bin/sh\nsleep 0.2\necho \"$1 $2 $3\" >> \"$(dirname \"$0\")/calls.txt\"\n");
  chmod(script.c_str(), 0755);
  install.Configure({"C:\\www"}, {".php"}, {kInjection, kOther},
                    "ReportOnly=1\r\nOnCleanCommand=" + script + "\r\n");

  MonitorRun run = Scan(install);
  EXPECT_EQ(run.exitCode, 1) << run.console << run.errors;
  for (const auto& [path, original] : originals) EXPECT_EQ(ReadHostFile(path), original) << path;
  const std::string calls = ReadHostFile(install.root() + "/calls.txt");
  EXPECT_EQ(Count(calls, "\n"), 10u) << calls;
  EXPECT_NE(calls.find("found 1 " + install.driveC() + "/www/d0/s0/page0.php\n"), std::string::npos)
      << calls;
  EXPECT_FALSE(fs::exists(install.driveC() + "/__repfile_backup"));
  const std::string log = ReplacementLog(install);
  EXPECT_EQ(Count(log, "仅报告"), 10u) << log;
  EXPECT_EQ(Count(log, "成功"), 0u) << log;
  EXPECT_EQ(Count(run.console, "仅报告，文件未修改\r\n"), 10u) << run.console;
  EXPECT_NE(run.console.find("发现 C:\\www\\d0\\s0\\page0.php：1 处，仅报告，文件未修改\r\n"),
            std::string::npos)
      << run.console;
  EXPECT_NE(run.console.find("发现 C:\\www\\d6\\s1\\page6.php：2 处，仅报告"), std::string::npos)
      << run.console;
  EXPECT_NE(run.console.find("扫描完成：共扫描 60 个文件，发现 10 个，已清除 0 个，仅报告 10 个，失败 0 个"),
            std::string::npos)
      << run.console;
}

// A stop signal in the middle of the pass: the file being cleaned is finished, nothing further is
// taken, the replacement log holds a line for every file cleaned, exit 2. Each cleaning waits
// for its backup and its new content to reach the disk, so 3,000 of them outlast the signal.
TEST(Scan, StopSignalEndsThePassInOrder) {
  MonitorInstall install;
  std::map<std::string, std::string> cleaned;
  const std::map<std::string, std::string> originals =
      MakeSite(install, 3000, [](int) { return true; }, &cleaned);
  install.Configure({"C:\\www"}, {".php"}, {kInjection, kOther});
  install.Start({{"/Scan"}});
  ASSERT_TRUE(install.WaitForConsole("发现 C:"));
  install.Kill(SIGTERM);
  MonitorRun run = install.Wait();
  EXPECT_EQ(run.exitCode, 2) << run.console;
  EXPECT_NE(run.console.find("扫描已中止：共扫描 "), std::string::npos) << run.console;
  const size_t findings = Count(run.console, "：1 处，已清除") + Count(run.console, "：2 处，已清除") +
                          Count(run.console, "：3 处，已清除");
  EXPECT_EQ(Count(run.console, "发现 C:"), findings);
  EXPECT_GT(findings, 0u);
  EXPECT_LT(findings, 3000u) << "the pass ended before the signal";
  EXPECT_EQ(Count(ReplacementLog(install), "成功"), findings);
  size_t done = 0;
  for (const auto& [path, original] : originals) {
    const std::string now = ReadHostFile(path);
    if (now == cleaned.at(path)) {
      ++done;
    } else {
      EXPECT_EQ(now, original) << path;
    }
  }
  EXPECT_EQ(done, findings);
}

// Beside a Monitor that watches the same install: the pass neither needs nor takes the install's
// lock, cleans what was infected before the watching started, and the watching, which sees each
// rewrite as a change, finds nothing more to clean.
TEST(Scan, RunsBesideAWatchingMonitor) {
  MonitorInstall install;
  std::map<std::string, std::string> cleaned;
  const std::map<std::string, std::string> originals =
      MakeSite(install, 40, [](int i) { return i % 4 == 0; }, &cleaned);
  install.Configure({"C:\\www"}, {".php"}, {kInjection, kOther});
  install.Start({{"/FileRep"}});
  ASSERT_TRUE(install.WaitForConsole("文件监控已运行")) << install.Console();

  const std::string out = install.root() + "/scan.out";
  const int status = std::system(("cd '" + install.appDir() +
                                  "' && LC_ALL=zh_CN.GBK QODFILEREP_SYSLOG_SOCKET=/nonexistent "
                                  "./qodFileRepHelper /Scan >'" + out + "' 2>&1")
                                     .c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1) << ReadHostFile(out);
  EXPECT_NE(ReadHostFile(out).find("发现 10 个，已清除 10 个"), std::string::npos) << ReadHostFile(out);
  for (const auto& [path, original] : originals) EXPECT_EQ(ReadHostFile(path), cleaned[path]) << path;

  // The watching looks at each rewritten file once it is quiet.
  EXPECT_TRUE(install.WaitForConsole("扫描文件 10 - ", 30)) << install.Console();
  MonitorRun run = install.Stop();
  EXPECT_EQ(run.exitCode, 1) << run.console;
  EXPECT_EQ(Count(ReplacementLog(install), "成功"), 10u) << ReplacementLog(install);
  EXPECT_EQ(WithoutStatisticsLines(run.console).find("替换 "), std::string::npos) << run.console;
}

// A directory below a listed one that cannot be read: the rest is scanned and cleaned, the
// directory is named, and the pass is not taken for a clean one (exit 2).
TEST(Scan, UnreadableDirectoryBelowIsNamedAndTheRestCleaned) {
  const bool root = geteuid() == 0;
  MonitorInstall install;
  const std::string www = install.driveC() + "/www";
  WriteHostFile(www + "/open/a.php", "<?php " + kInjection);
  WriteHostFile(www + "/locked/b.php", "<?php " + kInjection);
  install.Configure({"C:\\www"}, {".php"}, {kInjection});
  if (root) {
    // As nobody, who owns the install (its logs) and the drive (the backup tree).
    constexpr uid_t kNobody = 65534;
    lchown(install.driveC().c_str(), kNobody, kNobody);
    for (const auto& entry : fs::recursive_directory_iterator(install.driveC())) {
      lchown(entry.path().c_str(), kNobody, kNobody);
    }
  }
  fs::permissions(www + "/locked", fs::perms::none);
  MonitorInstall::Options options{{"/Scan"}};
  options.asUnprivileged = root;
  MonitorRun run = install.Run(options);
  fs::permissions(www + "/locked", fs::perms::owner_all);
  EXPECT_EQ(run.exitCode, 2) << run.console << run.errors;
  EXPECT_NE(run.console.find("发现 C:\\www\\open\\a.php：1 处，已清除\r\n"), std::string::npos)
      << run.console;
  EXPECT_NE(run.console.find("无法读取目录“C:\\www\\locked”，其中的文件未扫描！"), std::string::npos)
      << run.console;
  EXPECT_EQ(ReadHostFile(www + "/open/a.php"), "<?php ");
  EXPECT_EQ(ReadHostFile(www + "/locked/b.php"), "<?php " + kInjection);
}

// What the watching refuses to start with stops the pass before anything is read: exit 2, the
// message on the console and in the run log.
TEST(Scan, ConfigurationErrorsEndWithTwoAndTouchNothing) {
  struct Case {
    const char* name;
    std::function<void(const MonitorInstall&)> spoil;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"no directory list",
       [](const MonitorInstall& install) { fs::remove(install.appDir() + "/Config/FmRepDir.txt"); },
       "未设置需要监控的目录"},
      {"directory list unreadable",
       [](const MonitorInstall& install) {
         fs::remove(install.appDir() + "/Config/FmRepDir.txt");
         fs::create_directories(install.appDir() + "/Config/FmRepDir.txt");
       },
       "FmRepDir.txt"},
      {"listed directory missing",
       [](const MonitorInstall& install) {
         install.WriteFile("Config/FmRepDir.txt", "C:\\www\r\nC:\\gone\r\n");
       },
       "尝试扫描目录“C:\\gone”失败"},
      {"no script types",
       [](const MonitorInstall& install) { install.WriteFile("Config/FmRepScript.txt", ""); },
       "未设置需要监控的文件类型"},
      {"integrity value wrong",
       [](const MonitorInstall& install) {
         install.WriteFile("qodFileRepHelper.ini", "[qodFileRepHelper]\r\nRepFileChkVal=0\r\n");
       },
       "未设置文件中需要清除的内容"},
      {"command with a NUL",
       [](const MonitorInstall& install) {
         const std::string line = std::string("OnCleanCommand=/bin/true") + '\0' + "x\r\n";
         install.WriteFile("qodFileRepHelper.ini", install.ReadFile("qodFileRepHelper.ini") + line);
       },
       "OnCleanCommand"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MonitorInstall install;
    const std::string page = install.driveC() + "/www/a.php";
    WriteHostFile(page, "<?php " + kInjection);
    install.Configure({"C:\\www"}, {".php"}, {kInjection});
    c.spoil(install);
    MonitorRun run = Scan(install);
    EXPECT_EQ(run.exitCode, 2) << run.console;
    EXPECT_NE(run.console.find(c.message), std::string::npos) << run.console;
    EXPECT_NE(install.ReadFile("__qodFileRepHelper.log").find(c.message), std::string::npos);
    EXPECT_EQ(ReadHostFile(page), "<?php " + kInjection);
    EXPECT_FALSE(fs::exists(install.appDir() + "/Log"));
  }
}

}  // namespace
