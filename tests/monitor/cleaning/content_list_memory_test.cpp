// The memory a content list costs while it is loaded and made ready for cleaning, measured as
// the growth of this process's peak resident size from a peak reset just before the load, so that
// what earlier tests in the same process held does not count.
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

// getrusage keeps the peak of threads that have ended, so the kernel's resettable mark is read.
[[maybe_unused]] long PeakKilobytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// The current resident size after the peak is set back to it.
[[maybe_unused]] long ResidentKilobytesAfterPeakReset() {
  std::ofstream("/proc/self/clear_refs") << "5";
  const long resident = ResidentKilobytes();
  EXPECT_LE(PeakKilobytes(), resident + 1024) << "the peak resident size could not be reset";
  return resident;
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
  const long before = ResidentKilobytesAfterPeakReset();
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

// Writes a content list of random printable patterns of `shortest` to `longest` bytes,
// `megabytes` long, a piece at a time (3 bytes to 4 characters, so the pieces encode as the
// whole): only the text is held, and a load's peak afterwards is its own. Returns the patterns'
// bytes.
[[maybe_unused]] size_t WriteContentList(const TempDir& dir, size_t megabytes, size_t shortest,
                                         size_t longest, uint64_t seed, size_t* patterns) {
  std::mt19937_64 random(seed);
  std::string text;
  text.reserve((megabytes << 20) + longest + 2);
  size_t bytes = 0;
  *patterns = 0;
  while (text.size() < (megabytes << 20)) {
    const size_t length = shortest + random() % (longest - shortest + 1);
    for (size_t i = 0; i < length; ++i) text.push_back(static_cast<char>(0x21 + random() % 94));
    text += "\r\n";
    ++*patterns;
    bytes += length;
  }
  std::string value;
  EXPECT_EQ(ComputeIntegrityValue(text, kContentIntegrityName, &value), 1);
  std::filesystem::create_directories(dir.hostPath("Config"));
  std::ofstream out(dir.hostPath("Config/FmRepFileInfo.txt"), std::ios::binary);
  for (size_t at = 0; at < text.size(); at += 3 << 16) {
    std::string encoded;
    EXPECT_EQ(Base64Encode(std::string_view(text).substr(at, 3 << 16), &encoded), 1);
    out << encoded;
  }
  dir.write("qodFileRepHelper.ini", "[qodFileRepHelper]\r\nRepFileChkVal=" + value + "\r\n");
  return bytes;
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
  const size_t bytes = WriteContentList(dir, 10, 20, 315, 6, &patterns);
  FakeClock clock;
  const long before = ResidentKilobytesAfterPeakReset();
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

// A list of 8 MB or more gets the automaton of a few bits a byte: the configuration load, the
// patterns made ready and the first stack pass stay within four times the list (the automaton
// of a state a byte took ten).
TEST(ContentListMemory, TenMegabytesOfLongPatternsLoadAndCleanWithinFourTimesTheList) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's shadow memory and quarantine are no measure of the program's own";
#else
  TempDir dir;
  size_t patterns = 0;
  const size_t bytes = WriteContentList(dir, 10, 20, 4095, 8, &patterns);
  FakeClock clock;
  const long before = ResidentKilobytesAfterPeakReset();
  static MonitorConfiguration config;
  ASSERT_EQ(LoadMonitorConfiguration(clock, dir.drive() + "\\", dir.drive("qodFileRepHelper.ini"),
                                     &config),
            1);
  ASSERT_EQ(config.cleaningPatterns.size(), patterns);
  // The second pattern inside the first: the list pass removes it, the stack pass the first.
  const std::string first(config.cleaningPatterns[0]);
  std::string infected =
      first.substr(0, 10) + std::string(config.cleaningPatterns[1]) + first.substr(10);
  const CleaningPatterns cleaning(std::move(config.cleaningPatterns));
  ASSERT_EQ(cleaning.size(), patterns);
  EXPECT_EQ(cleaning.Clean(&infected), 2);
  EXPECT_EQ(infected, "");
  const long grown = PeakKilobytes() - before;
  EXPECT_LE(grown * 1024, static_cast<long>(4 * bytes)) << "peak grew by " << grown / 1024 << " MB";
#endif
}

}  // namespace
