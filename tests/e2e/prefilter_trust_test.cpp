// The prefilter never decides alone: files whose pattern ends at every offset around the
// library's 64-byte blocks, and realistic pages, are all cleaned by /Scan and by the watching
// Monitor; a library that misses is caught by the start-up check and left out of the run.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/monitor_install.h"

namespace {

const std::vector<std::string> kPatterns = {
    "<script>", "evil!", "<script src=\"http://spam.example/x.js\"></script>",
    "eval(base64_decode($_POST['z']));", "<iframe src=\"http://bad.example/\" width=0></iframe>"};

bool HoldsAPattern(const std::string& text) {
  for (const std::string& p : kPatterns) {
    if (text.find(p) != std::string::npos) return true;
  }
  return false;
}

// 1,680 pages of k bytes, an injection, j bytes: its end falls on every offset of the first
// three 64-byte blocks with short tails after it.
void WriteShiftedPages(const std::string& directory, std::map<std::string, std::string>* cleaned) {
  for (int k = 0; k < 140; ++k) {
    for (int j = 0; j < 12; ++j) {
      const std::string path = directory + "/k" + std::to_string(k) + "/j" + std::to_string(j) + ".php";
      WriteHostFile(path, std::string(k, 'x') + "<script>" + std::string(j, 'x'));
      // A file is never written empty.
      (*cleaned)[path] = k + j == 0 ? "\r\n" : std::string(k + j, 'x');
    }
  }
}

// Pages as a site has them, 200 bytes to 6 KB of PHP and HTML, with one to three injections at
// a line boundary or inside a line.
void WriteRealisticPages(const std::string& directory, int count, uint32_t seed,
                         std::map<std::string, std::string>* cleaned) {
  static const char* const kLines[] = {
      "<?php\n", "defined('ABSPATH') || exit;\n", "$title = get_the_title($post->ID);\n",
      "echo '<div class=\"entry-content\">' . esc_html($title) . '</div>';\n",
      "if ( ! function_exists( 'theme_setup' ) ) {\n", "}\n", "?>\n",
      "<a href=\"/category/news/\">News</a>\n", "<p>Opening hours: 9:00 - 17:00</p>\n",
      "$rows = $wpdb->get_results($wpdb->prepare(\"SELECT * FROM t WHERE id = %d\", $id));\n",
      "foreach ($rows as $row) { echo $row->name; }\n", "<!-- footer -->\n",
      "wp_enqueue_style('main', get_stylesheet_uri());\n", "\t\treturn $value;\n"};
  std::mt19937 random(seed);
  for (int i = 0; i < count; ++i) {
    std::string page;
    const size_t size = 200 + random() % 6000;
    while (page.size() < size) page += kLines[random() % std::size(kLines)];
    const std::string clean = page;
    std::string infected = page;
    const int injections = 1 + static_cast<int>(random() % 3);
    size_t at = 0;
    for (int n = 0; n < injections; ++n) {
      // Later injections further on, so that none lands inside another.
      at = at + random() % (infected.size() - at + 1);
      if (random() % 2) {
        const size_t line = infected.rfind('\n', at);
        at = line == std::string::npos ? 0 : line + 1;
      }
      const std::string& injection = kPatterns[2 + random() % 3];
      infected.insert(at, injection);
      at += injection.size();
    }
    const std::string path = directory + "/site" + std::to_string(i % 7) + "/p" + std::to_string(i) + ".php";
    WriteHostFile(path, infected);
    (*cleaned)[path] = clean;
  }
}

size_t StillInfected(const std::map<std::string, std::string>& cleaned, size_t* wrong,
                     bool report = true) {
  size_t infected = 0;
  *wrong = 0;
  for (const auto& [path, expected] : cleaned) {
    const std::string now = ReadHostFile(path);
    infected += HoldsAPattern(now);
    if (now != expected && ++*wrong == 1 && report) {
      ADD_FAILURE() << path << " is " << testing::PrintToString(now) << ", not "
                    << testing::PrintToString(expected);
    }
  }
  return infected;
}

bool WaitUntilClean(const std::map<std::string, std::string>& cleaned, double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  size_t wrong = 0;
  while (StillInfected(cleaned, &wrong, false) != 0 || wrong != 0) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return true;
}

TEST(PrefilterTrust, ShiftedAndRealisticInjectionsAreAllCleanedByScanAndWatching) {
  MonitorInstall install;
  const std::string c = install.driveC();
  install.Configure({"C:\\www", "C:\\live"}, {".php"}, kPatterns, "RepLineMinLen=5\r\n");
  std::map<std::string, std::string> scanned;
  WriteShiftedPages(c + "/www/shifted", &scanned);
  WriteRealisticPages(c + "/www/sites", 600, 1, &scanned);
  WriteHostFile(c + "/live/index.html", "");

  const MonitorRun scan = install.Run(MonitorInstall::Options{{"/Scan"}});
  EXPECT_EQ(scan.exitCode, 1) << scan.console << scan.errors;
  size_t wrong = 0;
  EXPECT_EQ(StillInfected(scanned, &wrong), 0u);
  EXPECT_EQ(wrong, 0u);
  EXPECT_NE(scan.console.find("发现 2280 个，已清除 2280 个"), std::string::npos) << scan.console;

  install.Start(MonitorInstall::Options{{"/FileRep"}});
  ASSERT_TRUE(install.WaitForConsole("开始监控目录 C:\\live")) << install.Console();
  std::map<std::string, std::string> watched;
  WriteShiftedPages(c + "/live/shifted", &watched);
  WriteRealisticPages(c + "/live/sites", 600, 2, &watched);
  const bool clean = WaitUntilClean(watched, 120);
  install.Kill(SIGTERM);
  const MonitorRun run = install.Wait();
  EXPECT_TRUE(clean);
  EXPECT_EQ(StillInfected(watched, &wrong), 0u);
  EXPECT_EQ(wrong, 0u);
  // The library agreed with the plain search on this processor: nothing said about it.
  EXPECT_EQ(run.console.find("预筛选"), std::string::npos) << run.console;
}

#ifdef QOD_LYING_PREFILTER
// A library that says "no match" for texts of 65 to 80 bytes: the start-up check catches it,
// the run says so once on each of its channels, and such files are cleaned all the same.
TEST(PrefilterTrust, ALibraryThatMissesIsLeftOutAndSaidSoOnce) {
  MonitorInstall install;
  const std::string c = install.driveC();
  install.Configure({"C:\\www"}, {".php"}, kPatterns, "RepLineMinLen=5\r\n");
  std::map<std::string, std::string> cleaned;
  for (int k = 57; k < 73; ++k) {
    const std::string path = c + "/www/before/k" + std::to_string(k) + ".php";
    WriteHostFile(path, std::string(k, 'x') + "<script>");
    cleaned[path] = std::string(k, 'x');
  }
  MonitorInstall::Options options{{"/Scan"}};
  options.environment = {std::string("LD_PRELOAD=") + QOD_LYING_PREFILTER,
                         "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1"};
  const MonitorRun scan = install.Run(options);
  EXPECT_EQ(scan.exitCode, 1) << scan.console << scan.errors;
  size_t wrong = 0;
  EXPECT_EQ(StillInfected(cleaned, &wrong), 0u);
  EXPECT_EQ(Count(scan.console, "本次运行已停用预筛选"), 1u) << scan.console;

  options.args = {"/FileRep"};
  install.Start(options);
  ASSERT_TRUE(install.WaitForConsole("开始监控目录 C:\\www")) << install.Console();
  std::map<std::string, std::string> watched;
  for (int k = 57; k < 73; ++k) {
    const std::string path = c + "/www/after/k" + std::to_string(k) + ".php";
    WriteHostFile(path, std::string(k, 'x') + "<script>");
    watched[path] = std::string(k, 'x');
  }
  const bool clean = WaitUntilClean(watched, 60);
  install.Kill(SIGTERM);
  const MonitorRun run = install.Wait();
  EXPECT_TRUE(clean) << run.console;
  EXPECT_EQ(Count(run.console, "本次运行已停用预筛选"), 1u) << run.console;
  EXPECT_EQ(Count(install.ReadFile("__qodFileRepHelper.log"), "本次运行已停用预筛选"), 2u);
  size_t records = 0;
  for (const std::string& datagram : run.systemLog) {
    records += datagram.find(GbkToUtf8("本次运行已停用预筛选")) != std::string::npos;
  }
  EXPECT_EQ(records, 1u);
}
#endif

}  // namespace
