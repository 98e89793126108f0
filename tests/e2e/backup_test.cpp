// The real Monitor never rewrites a file without a whole backup: a backup drive that is full or
// has a link in its backup tree leaves the file as it was, reported, until the copy can be made;
// and a Monitor killed at any moment leaves every file and every copy whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/monitor_install.h"
#include "tests/support/small_tmpfs.h"
#include "tests/support/soak_rounds.h"

namespace fs = std::filesystem;

namespace {

const std::string kInjection = "<script src=\"http://spam.example/x.js\"></script>";

std::string Cleaned(std::string text) {
  for (size_t at = text.find(kInjection); at != std::string::npos; at = text.find(kInjection, at)) {
    text.erase(at, kInjection.size());
  }
  return text;
}

bool WaitForFileLine(const MonitorInstall& install, const std::string& text, double seconds) {
  for (double waited = 0; waited < seconds; waited += 0.02) {
    if (WithoutStatisticsLines(install.Console()).find(text) != std::string::npos) return true;
    usleep(20000);
  }
  return false;
}

struct Stamp {
  ino_t inode = 0;
  timespec modified{};
  bool operator==(const Stamp& other) const {
    return inode == other.inode && modified.tv_sec == other.modified.tv_sec &&
           modified.tv_nsec == other.modified.tv_nsec;
  }
};

Stamp StampOf(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return {st.st_ino, st.st_mtim};
}

// Four drives whose backups fail at first: D: on a small disk that is full (as root only),
// E: with a link as its backup tree, F: with a link as today's folder, G: with a link to a plain
// file as its backup tree (only a plain file itself says "no backups here"). Each file is reported
// once, stays exactly as it was while it cannot be backed up (also when it changes meanwhile),
// and is cleaned within about a minute of the cause going away, without being touched again.
TEST(Backup, FilesWaitUnchangedUntilTheirCopyCanBeMade) {
  MonitorInstall install;
  const std::string root = install.root(), d = root + "/drive-d", e = root + "/drive-e",
                    f = root + "/drive-f", g = root + "/drive-g", date = Today();
  for (const std::string& site : {d, e, f, g}) fs::create_directories(site);
  SmallTmpfs disk(d, 1024 * 1024);
  const bool full = disk.mounted();
  if (full) {
    fs::create_directories(d + "/site");
    // The file fits what is left, its backup does not fit beside it.
    disk.Fill("filler");
    fs::resize_file(d + "/filler", fs::file_size(d + "/filler") - 300 * 1024);
  }
  for (const std::string& site : {e, f, g}) fs::create_directories(site + "/site");
  fs::create_directories(root + "/elsewhere-e");
  fs::create_directories(root + "/elsewhere-f");
  fs::create_directory_symlink(root + "/elsewhere-e", e + "/__repfile_backup");
  fs::create_directories(f + "/__repfile_backup");
  fs::create_directory_symlink(root + "/elsewhere-f", f + "/__repfile_backup/" + date);
  WriteHostFile(root + "/plain", "");
  fs::create_symlink(root + "/plain", g + "/__repfile_backup");

  install.WriteDrivesIni("[Drives]\nC=" + install.driveC() + "\nD=" + d + "\nE=" + e + "\nF=" + f +
                         "\nG=" + g + "\n");
  install.Configure({"D:\\site", "E:\\site", "F:\\site", "G:\\site"}, {".php"}, {kInjection});
  install.Start({{"/FileRep"}});
  ASSERT_TRUE(install.WaitForConsole("文件监控已运行")) << install.Console();

  const std::string page = "<?php echo 1; ?>" + kInjection + "\n<p>ok</p>";
  struct Case {
    std::string path, drive, original, reason, backup;
  };
  const std::string inTheWay = "备份路径中有链接或不是目录的文件";
  std::vector<Case> cases = {
      {e + "/site/e.php", "E:\\site\\e.php", page, inTheWay,
       e + "/__repfile_backup/" + date + "/site/e.php"},
      {f + "/site/f.php", "F:\\site\\f.php", page, inTheWay,
       f + "/__repfile_backup/" + date + "/site/f.php"},
      {g + "/site/g.php", "G:\\site\\g.php", page, inTheWay,
       g + "/__repfile_backup/" + date + "/site/g.php"}};
  if (full) {
    const std::string big = std::string(disk.FreeBytes() * 2 / 3, 'b') + kInjection;
    cases.push_back({d + "/site/big.php", "D:\\site\\big.php", big, "磁盘空间不足",
                     d + "/__repfile_backup/" + date + "/site/big.php"});
  }
  for (const Case& c : cases) WriteHostFile(c.path, c.original);
  std::map<std::string, Stamp> stamps;
  for (const Case& c : cases) stamps[c.path] = StampOf(c.path);

  for (const Case& c : cases) {
    ASSERT_TRUE(WaitForFileLine(install,
                                c.drive + " ... ×，备份失败（" + c.reason + "），文件未修改，稍后自动重试", 30))
        << install.Console();
  }
  for (const Case& c : cases) {
    EXPECT_EQ(ReadHostFile(c.path), c.original) << c.drive;
    EXPECT_TRUE(StampOf(c.path) == stamps[c.path]) << c.drive << " was not even replaced";
  }
  // A change during the outage brings it back sooner, and the same failure is not reported again.
  const std::string changed = "2\t修改\te.php\n";
  const size_t changesBefore = Count(install.Trace(), changed);
  {
    const int fd = open(cases[0].path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_EQ(pwrite(fd, page.data(), page.size(), 0), static_cast<ssize_t>(page.size()));
    close(fd);
  }
  // D:, F: and G: mend at once; E: after its change has been tried.
  fs::remove(f + "/__repfile_backup/" + date);
  fs::remove(g + "/__repfile_backup");
  if (full) fs::remove(d + "/filler");
  for (int i = 0; i < 500 && Count(install.Trace(), changed) == changesBefore; ++i) usleep(20000);
  ASSERT_GT(Count(install.Trace(), changed), changesBefore) << install.Trace();
  sleep(7);  // its quiet period and the cleaner's next look
  fs::remove(e + "/__repfile_backup");

  for (const Case& c : cases) {
    EXPECT_TRUE(WaitForFileLine(install, c.drive + " ... √，替换 1 处", 100)) << install.Console();
  }
  const MonitorRun run = install.Stop();
  EXPECT_EQ(run.exitCode, 1);
  const std::string console = WithoutStatisticsLines(run.console);

  const std::string log = ReplacementLog(install);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.drive);
    EXPECT_EQ(ReadHostFile(c.path), Cleaned(c.original));
    EXPECT_EQ(ReadHostFile(c.backup), c.original);
    EXPECT_EQ(Count(console, c.drive + " ... ×，备份失败"), 1u) << console;
    EXPECT_EQ(Count(console, c.drive + " ..."), 2u) << "the silent tries print nothing";
    EXPECT_EQ(Count(log, "\t失败\t1\t" + c.drive + "\r\n"), 1u) << log;
    EXPECT_EQ(Count(log, "\t成功\t1\t" + c.drive + "\r\n"), 1u) << log;
    size_t reports = 0;
    for (const std::string& datagram : run.systemLog) {
      reports += datagram.find(GbkToUtf8("[event 60003] qodFileRepHelper | 文件“" + c.drive +
                                         "”备份失败（" + c.reason + "）")) != std::string::npos;
    }
    EXPECT_EQ(reports, 1u);
  }
  EXPECT_TRUE(fs::is_empty(root + "/elsewhere-e"));
  EXPECT_TRUE(fs::is_empty(root + "/elsewhere-f"));
  EXPECT_EQ(ReadHostFile(root + "/plain"), "");
}

std::string Page(std::mt19937& random, const std::string& name, size_t round) {
  std::uniform_int_distribution<size_t> size(10 * 1024, 2 * 1024 * 1024);
  std::string text = "<?php // " + name + " round " + std::to_string(round) + "\n";
  text.resize(size(random), 'p');
  // Places in the page as it was, filled from the end: an injection never lands inside another,
  // where its removal would bring the outer one together again (which the Monitor removes too).
  std::uniform_int_distribution<size_t> at(0, text.size());
  std::vector<size_t> places;
  for (int i = 0; i < 3; ++i) places.push_back(at(random));
  std::sort(places.rbegin(), places.rend());
  for (size_t place : places) text.insert(place, kInjection);
  return text;
}

// The file the Monitor was cleaning when it died, from the last scan line of its console that
// has no ending; empty when that line was finished.
std::string FileInHand(const std::string& console) {
  const std::string lines = WithoutStatisticsLines(console);
  const std::string tail = lines.substr(lines.rfind("扫描文件 "));
  for (const char* ending : {" √", " ×", " ○"}) {
    if (tail.find(ending) != std::string::npos) return "";
  }
  const size_t name = tail.rfind('\\') + 1;
  return tail.substr(name, tail.find(" ...") - name);
}

// SIGKILL at random moments of a burst of cleanings, 100 times (a soak: QOD_SOAK_ROUNDS runs
// fewer), the Monitor started again after each: every file is its last version or that version
// cleaned, every backup copy is a version that was written, whole, and no temporary copy is left
// anywhere.
TEST(Backup, KilledAtRandomMomentsLeavesWholeFilesAndWholeCopies) {
  MonitorInstall install;
  const std::string www = install.driveC() + "/www";
  fs::create_directories(www);
  install.Configure({"C:\\www"}, {".php"}, {kInjection});
  const unsigned seed = static_cast<unsigned>(time(nullptr));
  std::mt19937 random(seed);
  std::cout << "seed " << seed << "\n";
  std::map<std::string, std::vector<std::string>> versions;  // by name, as written
  std::vector<std::string> names;
  int killedInScanOrCopy = 0, killedInTheRewrite = 0, killedAfterTheRewrite = 0,
      killedBetweenFiles = 0;
  const int rounds = SoakRounds(100);
  for (int round = 0; round < rounds; ++round) {
    install.Start({{"/FileRep"}});
    // Written while the Monitor starts its threads, the files are due at the cleaner's first look.
    ASSERT_TRUE(install.WaitForConsole("开始监控目录 C:\\www ...", 20)) << install.Console();
    std::vector<std::string> roundNames;
    for (int i = 0; i < 3; ++i) roundNames.push_back("r" + std::to_string(round) + "-" + std::to_string(i) + ".php");
    if (!names.empty() && round % 3 == 0) {
      roundNames.back() = names[std::uniform_int_distribution<size_t>(0, names.size() - 1)(random)];
    }
    for (const std::string& name : roundNames) {
      const std::string text = Page(random, name, static_cast<size_t>(round));
      WriteHostFile(www + "/" + name, text);
      if (versions[name].empty()) names.push_back(name);
      versions[name].push_back(text);
    }
    for (int i = 0; i < 3000 && install.Console().find("扫描文件 ") == std::string::npos; ++i) {
      usleep(2000);
    }
    usleep(std::uniform_int_distribution<useconds_t>(0, 40000)(random));
    install.Kill(SIGKILL);
    const MonitorRun run = install.Wait();
    ASSERT_NE(run.console.find("扫描文件 "), std::string::npos) << "round " << round << run.console;
    // Where in its file the kill landed, from what it left.
    const std::string inHand = FileInHand(run.console);
    if (inHand.empty()) {
      ++killedBetweenFiles;
    } else if (ReadHostFile(www + "/" + inHand) != versions[inHand].back()) {
      ++killedAfterTheRewrite;
    } else if (fs::exists(install.driveC() + "/__repfile_backup/" + Today() + "/www/" + inHand) &&
               versions[inHand].size() == 1) {
      ++killedInTheRewrite;
    } else {
      ++killedInScanOrCopy;
    }
  }
  std::cout << "kills: " << killedInScanOrCopy << " while reading or copying, "
            << killedInTheRewrite << " after the copy and before the rename, "
            << killedAfterTheRewrite << " after the rename, " << killedBetweenFiles
            << " between files\n";
  // A last start and an orderly stop.
  install.Start({{"/FileRep"}});
  ASSERT_TRUE(install.WaitForConsole("文件监控已运行", 20));
  EXPECT_EQ(install.Stop().exitCode, 1);

  std::set<std::string> rewriteLeftovers;
  for (const auto& entry : fs::directory_iterator(www)) {
    const std::string name = entry.path().filename();
    if (name.rfind("~qodFileRep-", 0) == 0 && name.rfind("~qodFileRep-backup", 0) != 0) {
      rewriteLeftovers.insert(name);  // the rewrite's own name: the last start removes it
      continue;
    }
    ASSERT_TRUE(versions.count(name)) << "stray file " << name;
    const std::string& last = versions[name].back();
    const std::string now = ReadHostFile(entry.path());
    EXPECT_TRUE(now == last || now == Cleaned(last)) << name << ": " << now.size() << " bytes";
  }
  size_t copies = 0;
  for (const auto& entry : fs::recursive_directory_iterator(install.driveC() + "/__repfile_backup")) {
    if (entry.is_directory()) continue;
    ++copies;
    const std::string name = entry.path().filename();
    ASSERT_TRUE(versions.count(name)) << "stray file in the backup tree: " << entry.path();
    const std::vector<std::string>& written = versions[name];
    EXPECT_NE(std::find(written.begin(), written.end(), ReadHostFile(entry.path())), written.end())
        << entry.path() << " is no version that was written";
  }
  std::cout << copies << " backup copies of " << names.size() << " files\n";
  EXPECT_TRUE(rewriteLeftovers.empty()) << rewriteLeftovers.size()
                                        << " leftovers of the rewrite's temporary name remain";
}

}  // namespace
