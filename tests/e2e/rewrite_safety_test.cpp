// The rewrite under attack and without privileges: a directory of the watched tree swapped for
// a link while its file waits out the quiet period never leads the Monitor out of the tree, and
// a Monitor that is not root never hands a file to itself nor loses what another program writes
// through a descriptor it still holds.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/monitor_install.h"
#include "tests/support/soak_rounds.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

const std::string kInjection = "<script src=\"http://spam.example/x.js\"></script>";
constexpr uid_t kNobody = 65534;

bool WaitFor(const std::function<bool()>& done, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    usleep(50000);
  }
  return true;
}

// The console line of a file, from its path to the end of the line (the first, should there be
// several), without the statistics line the main thread may print in the middle of it.
std::string LineOf(std::string console, const std::string& path) {
  const std::string start = "\r\n文件监控已运行 ", end = "个 ...";
  for (size_t at = console.find(start); at != std::string::npos; at = console.find(start, at)) {
    const size_t stop = console.find(end, at);
    if (stop == std::string::npos) break;
    console.erase(at, stop + end.size() - at);
  }
  const size_t at = console.find(path + " ...");
  if (at == std::string::npos) return "";
  return console.substr(at, console.find("\r\n", at) - at);
}

pid_t EndedProcess() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return child;
}

std::string Page(int round) { return "<?php echo " + std::to_string(round) + "; ?>"; }

// 200 times (a soak: QOD_SOAK_ROUNDS runs fewer), on 40 sites side by side: a page written into www/sN/c, and at a random moment of
// its quiet period c moved away and replaced by a link to a directory outside the tree that
// holds an infected page of the same name. The drive's mapped directory itself is reached
// through a link, as it may be.
TEST(RewriteSafety, DirectorySwappedForALinkNeverLeadsOutOfTheTree) {
  MonitorInstall install;
  const std::string d = install.root() + "/drive-d", www = d + "/www";
  const std::string outside = install.root() + "/outside";
  fs::create_directories(www);
  fs::create_symlink(d, install.root() + "/d-link");
  const std::string outsidePage = "OUTSIDE " + kInjection;
  WriteHostFile(outside + "/x.php", outsidePage);
  // Left by a Monitor killed between naming a rewrite and renaming it, whose process is gone.
  const std::string leftover = www + "/~qodFileRep-" + std::to_string(EndedProcess()) + "-1";
  WriteHostFile(leftover, Page(0));
  install.WriteDrivesIni("[Drives]\nC=" + install.driveC() + "\nD=" + install.root() + "/d-link\n");
  install.Configure({"D:\\www"}, {".php"}, {kInjection});
  install.Start({{"/FileRep"}});
  ASSERT_TRUE(install.WaitForConsole("文件监控已运行")) << install.Console();
  EXPECT_FALSE(fs::exists(leftover)) << "removed by the start-up walk";

  constexpr int kSites = 40;
  const int rounds = SoakRounds(200);
  // The quiet period (3 s), after which the Monitor looks at the path at once, and slack.
  constexpr double kRoundSeconds = 7;
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> quiet(0, 3);
  struct Step {
    double at;
    int round;
    bool swap;
  };
  std::vector<Step> steps;
  for (int round = 0; round < rounds; ++round) {
    const double start =
        (round / kSites) * kRoundSeconds + (round % kSites) * kRoundSeconds / kSites;
    steps.push_back({start, round, false});
    steps.push_back({start + quiet(random), round, true});
  }
  std::sort(steps.begin(), steps.end(), [](const Step& a, const Step& b) { return a.at < b.at; });
  std::vector<std::pair<std::string, int>> moved;
  const auto begin = std::chrono::steady_clock::now();
  for (const Step& step : steps) {
    std::this_thread::sleep_until(begin + std::chrono::duration<double>(step.at));
    const std::string c = www + "/s" + std::to_string(step.round % kSites) + "/c";
    if (!step.swap) {
      fs::remove(c);  // the link of the site's round before
      WriteHostFile(c + "/x.php", Page(step.round) + kInjection);
    } else {
      const std::string away = c + ".moved" + std::to_string(step.round);
      fs::rename(c, away);
      fs::create_symlink(outside, c);
      moved.emplace_back(away + "/x.php", step.round);
    }
  }
  // Moved in, each page is cleaned where it landed.
  size_t left = moved.size();
  WaitFor(
      [&] {
        left = 0;
        for (const auto& [path, round] : moved) left += ReadHostFile(path) != Page(round);
        return left == 0;
      },
      60);
  EXPECT_EQ(left, 0u);
  EXPECT_EQ(install.Stop().exitCode, 1);

  EXPECT_EQ(ReadHostFile(outside + "/x.php"), outsidePage) << "never a byte changed outside";
  size_t outsideEntries = 0;
  for (const auto& entry : fs::directory_iterator(outside)) outsideEntries += entry.exists();
  EXPECT_EQ(outsideEntries, 1u);
  size_t backups = 0;
  for (const auto& entry : fs::recursive_directory_iterator(d + "/__repfile_backup")) {
    if (!entry.is_regular_file()) continue;
    ++backups;
    EXPECT_EQ(ReadHostFile(entry.path()).find("OUTSIDE"), std::string::npos) << entry.path();
  }
  EXPECT_GE(backups, moved.size());
  for (const auto& entry : fs::recursive_directory_iterator(www)) {
    EXPECT_EQ(entry.path().filename().string().find("~qodFileRep"), std::string::npos)
        << entry.path();
  }
}

// The test's file holder run as nobody: holds the file open for writing until Release(), then
// appends `tail` through that descriptor and ends.
class NobodyHoldsForWriting {
 public:
  NobodyHoldsForWriting(const std::string& program, const std::string& hostPath,
                        const std::string& tail) {
    std::string drive = "C:" + hostPath;  // the holder has no drives.ini: C: is the whole tree
    std::replace(drive.begin(), drive.end(), '/', '\\');
    std::vector<std::string> args = {"/usr/bin/setpriv",
                                     "--reuid=65534",
                                     "--regid=65534",
                                     "--clear-groups",
                                     "--",
                                     program,
                                     drive,
                                     "append",
                                     tail};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int input[2], output[2];
    EXPECT_EQ(pipe(input), 0);
    EXPECT_EQ(pipe(output), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    posix_spawn_file_actions_addclose(&actions, input[1]);
    posix_spawn_file_actions_addclose(&actions, output[0]);
    EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(input[0]);
    close(output[1]);
    release_ = input[1];
    char held[5] = {};
    EXPECT_EQ(read(output[0], held, 4), 4);
    EXPECT_STREQ(held, "held");
    close(output[0]);
  }
  ~NobodyHoldsForWriting() { Release(); }
  void Release() {
    if (pid_ <= 0) return;
    close(release_);
    int status = 0;
    waitpid(pid_, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
};

struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

TEST(RewriteSafety, UnprivilegedMonitorNeverChangesAnOwnerAndLosesNothingHeld) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the Monitor as nobody";
  MonitorInstall install;
  const std::string www = install.driveC() + "/www";
  fs::create_directories(www);
  install.Configure({"C:\\www"}, {".php"}, {kInjection});
  // Nobody's: the install (its logs), the drive root (the backup tree) and the watched tree.
  lchown(install.driveC().c_str(), kNobody, kNobody);
  for (const auto& entry : fs::recursive_directory_iterator(install.driveC())) {
    lchown(entry.path().c_str(), kNobody, kNobody);
  }
  const std::string holder = install.root() + "/file_holder";
  fs::copy_file(std::string(QOD_TEST_BIN_DIR) + "/test_file_holder", holder);
  MonitorInstall::Options options;
  options.args = {"/FileRep"};
  options.asUnprivileged = true;
  install.Start(options);
  ASSERT_TRUE(install.WaitForConsole("文件监控已运行")) << install.Console();

  const std::string page = "<?php echo 1; ?>";
  struct File {
    const char* name;
    uid_t uid;
    mode_t mode;
  };
  const File files[] = {{"root.php", 0, 0666},
                        {"own.php", kNobody, 0644},
                        {"setuid.php", 0, 04777},
                        {"held.php", 0, 0666}};
  for (const File& f : files) {
    const std::string path = www + "/" + f.name;
    WriteHostFile(path, page + kInjection);
    ASSERT_EQ(chown(path.c_str(), f.uid, f.uid), 0);
    ASSERT_EQ(chmod(path.c_str(), f.mode), 0);
  }
  const ino_t rootInode = StatOf(www + "/root.php").st_ino;
  NobodyHoldsForWriting writer(holder, www + "/held.php", "+tail" + kInjection);

  ASSERT_TRUE(WaitFor([&] { return !LineOf(install.Console(), "C:\\www\\held.php").empty(); }, 30));
  for (const char* name : {"root.php", "own.php", "setuid.php"}) {
    const std::string path = std::string("C:\\www\\") + name;
    ASSERT_TRUE(WaitFor(
        [&] { return LineOf(install.Console(), path).find("ms") != std::string::npos; }, 30))
        << install.Console();
  }
  const std::string console = install.Console();
  EXPECT_NE(LineOf(console, "C:\\www\\root.php").find(" √，替换 1 处，用时 "), std::string::npos);
  EXPECT_NE(LineOf(console, "C:\\www\\own.php").find(" √，替换 1 处，用时 "), std::string::npos);
  const std::string setuidLine = LineOf(console, "C:\\www\\setuid.php");
  EXPECT_NE(setuidLine.find(" √，替换 1 处，用时 "), std::string::npos) << setuidLine;
  EXPECT_TRUE(setuidLine.ends_with(" ms（未能保留：权限 4777）")) << setuidLine;
  ASSERT_TRUE(WaitFor(
      [&] {
        return LineOf(install.Console(), "C:\\www\\held.php").find(" ○，") != std::string::npos;
      },
      30))
      << install.Console();
  EXPECT_EQ(ReadHostFile(www + "/held.php"), page + kInjection) << "untouched while held";

  writer.Release();
  EXPECT_TRUE(WaitFor([&] { return ReadHostFile(www + "/held.php") == page + "+tail"; }, 30))
      << ReadHostFile(www + "/held.php");
  EXPECT_EQ(install.Stop().exitCode, 1);

  for (const File& f : files) {
    SCOPED_TRACE(f.name);
    const struct stat st = StatOf(www + "/" + f.name);
    EXPECT_EQ(st.st_uid, f.uid);
    EXPECT_EQ(st.st_gid, f.uid);
  }
  EXPECT_EQ(StatOf(www + "/root.php").st_ino, rootInode) << "written in place";
  const std::string all = install.Console();
  for (const char* name : {"root.php", "own.php", "setuid.php"}) {
    const std::string line = std::string("C:\\www\\") + name + " ...";
    EXPECT_EQ(all.find(line), all.rfind(line)) << name << ": its own rewrite is not scanned";
  }
  EXPECT_EQ(StatOf(www + "/setuid.php").st_mode & 07777, 0777u);
  for (const char* name : {"root.php", "own.php", "setuid.php"}) {
    EXPECT_EQ(ReadHostFile(www + "/" + name), page) << name;
  }
  const std::string backup = install.driveC() + "/__repfile_backup/";
  size_t backups = 0;
  for (const auto& entry : fs::recursive_directory_iterator(backup)) {
    if (entry.path().filename() == "root.php") {
      EXPECT_EQ(ReadHostFile(entry.path()), page + kInjection);
      ++backups;
    }
  }
  EXPECT_EQ(backups, 1u) << "the untouched file is kept before a write in place";
}

}  // namespace

// The Monitor keeps each drive root open, but a root whose path comes to lead to another
// directory (a mount over it, or it renamed and another made in its place) is opened again: the
// change of a watched file is cleaned where its drive path leads now, never in the old
// directory the watch still reports from.
TEST(RewriteSafety, DriveRootReplacedWhileWatchingIsReachedByItsPath) {
  MonitorInstall install;
  const std::string d = install.root() + "/drive-d";
  fs::create_directories(d + "/site");
  install.WriteDrivesIni("[Drives]\nC=" + install.driveC() + "\nD=" + d + "\n");
  install.Configure({"D:\\site"}, {".php"}, {kInjection});
  install.Start({{"/FileRep"}});
  ASSERT_TRUE(install.WaitForConsole("文件监控已运行")) << install.Console();
  // A first cleaning on D: opens its root.
  WriteHostFile(d + "/site/a.php", Page(1) + kInjection);
  ASSERT_TRUE(WaitFor([&] { return !LineOf(install.Console(), "D:\\site\\a.php").empty(); }, 30))
      << install.Console();

  ASSERT_EQ(rename(d.c_str(), (d + ".old").c_str()), 0);
  WriteHostFile(d + "/site/b.php", Page(2) + kInjection);
  // The watch sits on the old directory: its change names D:\site\b.php.
  WriteHostFile(d + ".old/site/b.php", Page(3) + kInjection);
  ASSERT_TRUE(WaitFor([&] { return !LineOf(install.Console(), "D:\\site\\b.php").empty(); }, 30))
      << install.Console();
  EXPECT_EQ(install.Stop().exitCode, 1);
  EXPECT_EQ(ReadHostFile(d + "/site/b.php"), Page(2));
  EXPECT_EQ(ReadHostFile(d + ".old/site/b.php"), Page(3) + kInjection);
}
