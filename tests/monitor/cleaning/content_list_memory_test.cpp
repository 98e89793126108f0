// The memory a content list costs while it is loaded and made ready for cleaning, measured as
// the growth of this process's peak resident size (each test case runs in a process of its own).
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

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

}  // namespace
