// The Monitor under pressure: killed in the middle of a rewrite, and a whole site copied in while
// it watches.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/e2e/monitor_install.h"
#include "tests/support/test_labels.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

const std::string kInjection = "<iframe src=\"http://spam.example/\" width=0></iframe>";

QOD_TEST_LABELS(Robustness, KilledWhileRewritingLeavesOldOrNewContent, "slow");
// A Monitor killed at any moment of a rewrite leaves the old or the new content, and no
// temporary file.
TEST(Robustness, KilledWhileRewritingLeavesOldOrNewContent) {
  MonitorInstall install;
  const std::string www = install.driveC() + "/www";
  fs::create_directories(www);
  install.Configure({"C:\\www"}, {".php"}, {kInjection});
  std::string block = std::string(4000, 'a') + kInjection;
  std::string old, fresh;
  while (old.size() < 4 * 1024 * 1024) {
    old += block;
    fresh += std::string(4000, 'a');
  }
  for (int delayUs : {0, 2000, 5000, 10000, 25000}) {
    install.Start({{"/FileRep"}});
    ASSERT_TRUE(install.WaitForConsole("文件监控已运行")) << install.Console();
    WriteHostFile(www + "/big.php", old);
    ASSERT_TRUE(install.WaitForConsole("扫描文件 1 - ", 30)) << install.Console();
    usleep(static_cast<useconds_t>(delayUs));
    install.Kill(SIGKILL);
    install.Wait();
    const std::string now = ReadHostFile(www + "/big.php");
    EXPECT_TRUE(now == old || now == fresh) << "killed after " << delayUs << " us: " << now.size()
                                            << " bytes";
    for (const auto& entry : fs::directory_iterator(www)) {
      EXPECT_EQ(entry.path().filename(), "big.php") << "stray file after " << delayUs << " us";
    }
    fs::remove(www + "/big.php");
  }
}

QOD_TEST_LABELS(Robustness, SiteCopiedInWithCpEndsClean, "slow");
// 100 directories of 100 infected files copied in by cp while the Monitor watches: every file
// ends clean and whole, none is cut short or mixed with what cp was still writing.
TEST(Robustness, SiteCopiedInWithCpEndsClean) {
  MonitorInstall install;
  const std::string www = install.driveC() + "/www";
  fs::create_directories(www);
  const std::string source = install.root() + "/source";
  const std::string body = "<?php echo 'page'; ?>\n" + std::string(3000, 'p') + "\n";
  for (int d = 0; d < 100; ++d) {
    for (int f = 0; f < 100; ++f) {
      WriteHostFile(source + "/d" + std::to_string(d) + "/f" + std::to_string(f) + ".php",
            body + kInjection + body);
    }
  }
  install.Configure({"C:\\www"}, {".php"}, {kInjection});
  install.Start({{"/FileRep"}});
  ASSERT_TRUE(install.WaitForConsole("文件监控已运行")) << install.Console();

  std::string target = www + "/copy";
  std::string src = source;
  char* argv[] = {const_cast<char*>("cp"), const_cast<char*>("-r"), src.data(), target.data(),
                  nullptr};
  pid_t cp;
  ASSERT_EQ(posix_spawnp(&cp, "cp", nullptr, nullptr, argv, environ), 0);
  int status = 0;
  waitpid(cp, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  const std::string clean = body + body;
  auto remaining = [&] {
    int left = 0;
    for (const auto& entry : fs::recursive_directory_iterator(target)) {
      if (entry.is_regular_file() && ReadHostFile(entry.path()) != clean) ++left;
    }
    return left;
  };
  int left = remaining();
  for (int i = 0; i < 600 && left > 0; ++i) {
    usleep(500000);
    left = remaining();
  }
  EXPECT_EQ(left, 0);
  size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(target)) files += entry.is_regular_file();
  EXPECT_EQ(files, 10000u) << "nothing added or lost";
  EXPECT_EQ(install.Stop().exitCode, 1);
}

}  // namespace
