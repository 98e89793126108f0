// The watched tree changing under the Monitor's feet: directories renamed while their files wait
// out the quiet period, files re-infected at the size the Monitor left, paths far beyond the
// system's usual path limit. All side by side in one Monitor run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/e2e/monitor_install.h"
#include "tests/support/descriptor_tree.h"

namespace fs = std::filesystem;

namespace {

const std::string kInjection = "<script src=\"http://spam.example/x.js\"></script>";
// As long as the injection: cleaned, the page keeps the size of the injection alone.
const std::string kPage(kInjection.size(), 'p');

// A chain of directories below `top` whose path passes `length` bytes, made, used and removed
// one directory descriptor at a time: whole paths that long are refused by every system call.
class DeepDirectory {
 public:
  DeepDirectory(const std::string& top, size_t length) : top_(top) {
    int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (size_t size = top.size(); size < length; size += 1 + kLevel.size()) {
      mkdirat(fd, kLevel.c_str(), 0755);
      const int next = openat(fd, kLevel.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      close(fd);
      fd = next;
      path_ += "/" + kLevel;
    }
    bottom_ = fd;
  }
  ~DeepDirectory() {
    close(bottom_);
    RemoveBelow(top_, kLevel);
  }
  const std::string& path() const { return path_; }  // below `top`
  bool ok() const { return bottom_ >= 0; }
  bool Write(const std::string& name, const std::string& bytes) const {
    const int fd = openat(bottom_, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const bool written =
        fd >= 0 && write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    if (fd >= 0) close(fd);
    return written;
  }
  std::string Read(const std::string& name) const { return ReadAt(bottom_, name); }
  // Removes `name` in the directory `parent` with everything below it.
  static void RemoveBelow(const std::string& parent, const std::string& name) {
    const int fd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) RemoveTreeAt(fd, name);
    if (fd >= 0) close(fd);
  }

 private:
  const std::string kLevel = std::string(200, 'd');
  std::string top_;
  std::string path_;
  int bottom_ = -1;
};

bool WaitFor(const std::function<bool()>& done, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    usleep(100000);
  }
  return true;
}

bool WaitForContent(const std::string& path, const std::string& content, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (fs::exists(path) && ReadHostFile(path) == content) return true;
    usleep(100000);
  }
  return false;
}

TEST(TreeChanges, RenamedDirectoriesReinfectionsAndLongPathsAreCleaned) {
  MonitorInstall install;
  const std::string www = install.driveC() + "/www";
  fs::create_directories(www + "/pages");
  // A directory chain whose path is over 5,000 bytes, made before the Monitor starts.
  DeepDirectory deep(www, 5000);
  ASSERT_TRUE(deep.ok());
  install.Configure({"C:\\www"}, {".php"}, {kInjection});
  install.Start({{"/FileRep"}});
  ASSERT_TRUE(install.WaitForConsole("文件监控已运行")) << install.Console();

  // Written, then its directory renamed well inside the quiet period.
  WriteHostFile(www + "/pages/a.php", kPage + kInjection);
  fs::rename(www + "/pages", www + "/moved");
  // Cleaned once, then injected again over the whole page: the same size as the cleaned file.
  WriteHostFile(www + "/b.php", kPage + kInjection);
  // Far below the usual path limit.
  EXPECT_TRUE(deep.Write("c.php", kPage + kInjection));

  EXPECT_TRUE(WaitForContent(www + "/moved/a.php", kPage, 30)) << install.Console();
  ASSERT_TRUE(WaitForContent(www + "/b.php", kPage, 30)) << install.Console();
  WriteHostFile(www + "/b.php", kInjection);
  EXPECT_TRUE(WaitForContent(www + "/b.php", "\r\n", 30)) << "re-infection at the cleaned size";
  EXPECT_TRUE(WaitFor([&] { return deep.Read("c.php") == kPage; }, 30)) << install.Console();

  EXPECT_EQ(install.Stop().exitCode, 1);
  // Its backup lies as deep below the backup tree.
  DeepDirectory::RemoveBelow(install.driveC(), "__repfile_backup");
}

// Directory moves that the Monitor reads in one batch after the tree on disk has run ahead of
// them (a site user can make and rename folders at will): it goes on watching every directory
// under its true path and cleans what is written into each.
TEST(TreeChanges, DirectoryMovesReadTogetherLeaveEveryDirectoryWatched) {
  MonitorInstall install;
  const std::string www = install.driveC() + "/www";
  fs::create_directories(www);
  install.Configure({"C:\\www"}, {".php"}, {kInjection});
  install.Start({{"/FileRep"}});
  ASSERT_TRUE(install.WaitForConsole("文件监控已运行")) << install.Console();
  // c and a watched for certain: a file in each is cleaned.
  for (const char* dir : {"c", "a"}) WriteHostFile(www + "/" + dir + "/first.php", kPage + kInjection);
  ASSERT_TRUE(WaitForContent(www + "/c/first.php", kPage, 30)) << install.Console();
  ASSERT_TRUE(WaitForContent(www + "/a/first.php", kPage, 30)) << install.Console();

  // The Monitor stopped, so that all the events wait in its queue and are read together.
  ASSERT_TRUE(install.Pause());
  fs::create_directory(www + "/n");
  fs::rename(www + "/c", www + "/x");
  fs::rename(www + "/x", www + "/a/x");
  fs::rename(www + "/a/x", www + "/x");
  fs::rename(www + "/a", www + "/x/d");
  fs::create_directory(www + "/x/d/x");
  install.Kill(SIGCONT);

  const std::vector<std::string> dirs = {"x", "x/d", "x/d/x", "n"};
  for (const std::string& dir : dirs) WriteHostFile(www + "/" + dir + "/late.php", kPage + kInjection);
  for (const std::string& dir : dirs) {
    EXPECT_TRUE(WaitForContent(www + "/" + dir + "/late.php", kPage, 30)) << dir << install.Console();
  }
  EXPECT_EQ(install.Stop().exitCode, 1);
}

// As installers and updaters do: a tree of three levels unpacked into a temporary folder, then
// renamed into place, 200 times while the Monitor watches. Every file ends clean where it landed.
TEST(TreeChanges, UnpackThenRenameLoopEndsWithEveryFileClean) {
  MonitorInstall install;
  const std::string www = install.driveC() + "/www";
  fs::create_directories(www);
  install.Configure({"C:\\www"}, {".php"}, {kInjection});
  install.Start({{"/FileRep"}});
  ASSERT_TRUE(install.WaitForConsole("文件监控已运行")) << install.Console();

  std::vector<std::string> files;
  for (int round = 0; round < 200; ++round) {
    const std::string staging = www + "/staging";
    WriteHostFile(staging + "/top.php", kPage + kInjection);
    WriteHostFile(staging + "/a/mid.php", kPage + kInjection);
    WriteHostFile(staging + "/a/b/low.php", kPage + kInjection);
    const std::string site = www + "/site" + std::to_string(round);
    fs::rename(staging, site);
    for (const char* name : {"/top.php", "/a/mid.php", "/a/b/low.php"}) files.push_back(site + name);
  }
  size_t left = files.size();
  WaitFor(
      [&] {
        left = 0;
        for (const std::string& file : files) left += ReadHostFile(file) != kPage;
        return left == 0;
      },
      120);
  EXPECT_EQ(left, 0u) << install.Console();
  EXPECT_EQ(install.Stop().exitCode, 1);
}

}  // namespace
