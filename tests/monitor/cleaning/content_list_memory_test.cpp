// The memory a content list costs while it is loaded and made ready for cleaning, measured as
// the growth of this process's peak resident size (each test case runs in a process of its own).
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>

#include "common/base64.h"
#include "common/integrity.h"
#include "config/monitor_configuration.h"
#include "monitor/cleaning/pattern_removal.h"
#include "tests/support/test_support.h"

namespace {

[[maybe_unused]] long ResidentKilobytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

[[maybe_unused]] long PeakKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST(ContentListMemory, FiveMegabytesOfLongPatternsLoadWithin64MegabytesMore) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's shadow memory and quarantine are no measure of the program's own";
#else
  TempDir dir;
  size_t patterns = 0;
  {
    // Random printable patterns of 20 to 4,095 bytes: nearly every byte is a trie state of its
    // own, the case where memory follows the list's bytes.
    std::mt19937_64 random(5);
    std::string text;
    while (text.size() < (size_t{5} << 20)) {
      const size_t length = 20 + random() % 4076;
      for (size_t i = 0; i < length; ++i) text.push_back(static_cast<char>(0x21 + random() % 94));
      text += "\r\n";
      ++patterns;
    }
    std::string encoded, value;
    ASSERT_EQ(Base64Encode(text, &encoded), 1);
    ASSERT_EQ(ComputeIntegrityValue(text, kContentIntegrityName, &value), 1);
    dir.write("Config/FmRepFileInfo.txt", encoded);
    dir.write("qodFileRepHelper.ini", "[qodFileRepHelper]\r\nRepFileChkVal=" + value + "\r\n");
  }
  FakeClock clock;
  const long before = ResidentKilobytes();
  // In static storage as in the Monitor: the tables of records it does not use stay untouched.
  static MonitorConfiguration config;
  ASSERT_EQ(LoadMonitorConfiguration(clock, dir.drive() + "\\", dir.drive("qodFileRepHelper.ini"),
                                     &config),
            1);
  ASSERT_EQ(config.cleaningPatterns.size(), patterns);
  const CleaningPatterns cleaning(std::move(config.cleaningPatterns));
  ASSERT_EQ(cleaning.size(), patterns);
  const long grown = PeakKilobytes() - before;
  EXPECT_LE(grown, 64 * 1024) << "peak grew by " << grown / 1024 << " MB";
#endif
}

// The configuration load holds the list's bytes once: read and decoded in pieces, the patterns
// made in the decoded buffer (it held the file, its decoded text, a folded copy and a string per
// pattern at once: 3.6 times the list).
TEST(ContentListMemory, ConfigurationLoadOfTenMegabytesWithinTwiceTheList) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's shadow memory and quarantine are no measure of the program's own";
#else
  TempDir dir;
  size_t patterns = 0;
  size_t bytes = 0;
  {
    // Written a piece at a time (3 bytes to 4 characters, so the pieces encode as the whole):
    // the text alone is held, and the load's peak is its own.
    std::mt19937_64 random(6);
    std::string text;
    text.reserve((size_t{10} << 20) + 320);
    while (text.size() < (size_t{10} << 20)) {
      const size_t length = 20 + random() % 296;
      for (size_t i = 0; i < length; ++i) text.push_back(static_cast<char>(0x21 + random() % 94));
      text += "\r\n";
      ++patterns;
      bytes += length;
    }
    std::string value;
    ASSERT_EQ(ComputeIntegrityValue(text, kContentIntegrityName, &value), 1);
    std::filesystem::create_directories(dir.hostPath("Config"));
    std::ofstream out(dir.hostPath("Config/FmRepFileInfo.txt"), std::ios::binary);
    for (size_t at = 0; at < text.size(); at += 3 << 16) {
      std::string encoded;
      ASSERT_EQ(Base64Encode(std::string_view(text).substr(at, 3 << 16), &encoded), 1);
      out << encoded;
    }
    dir.write("qodFileRepHelper.ini", "[qodFileRepHelper]\r\nRepFileChkVal=" + value + "\r\n");
  }
  FakeClock clock;
  const long before = ResidentKilobytes();
  static MonitorConfiguration config;
  ASSERT_EQ(LoadMonitorConfiguration(clock, dir.drive() + "\\", dir.drive("qodFileRepHelper.ini"),
                                     &config),
            1);
  ASSERT_EQ(config.cleaningPatterns.size(), patterns);
  ASSERT_EQ(config.cleaningPatterns.Bytes(), bytes);
  const long grown = PeakKilobytes() - before;
  EXPECT_LE(grown * 1024, static_cast<long>(2 * bytes)) << "peak grew by " << grown / 1024 << " MB";
#endif
}

}  // namespace
