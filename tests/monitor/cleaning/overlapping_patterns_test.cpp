// A content list of long self-overlapping patterns (each accepted by the Control panel's rules)
// and a file made to bring patterns together by removals: the stack pass then restores deep
// states again and again, each followed by a byte that sends it down a failure chain thousands
// of states long. Memoising those walks once took gigabytes; the memory must stay near the
// size of the file and the list.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "monitor/cleaning/pattern_removal.h"

namespace {

struct Crafted {
  std::vector<std::string> patterns;
  std::string text;
  std::string cleaned;  // what the cleaning must leave
  int32_t removals = 0;
};

Crafted MakeCrafted(size_t bytes) {
  Crafted c;
  // q_k, 20 bytes, are split in the file by r; r comes later in the list, so the list pass
  // removes r and leaves every q_k to the stack pass.
  std::vector<std::string> qs;
  for (int k = 128; k < 256; ++k) qs.push_back(std::string(1, static_cast<char>(k)) + std::string(19, 'Q'));
  const std::string r(20, 'R');
  c.patterns = qs;
  c.patterns.push_back(r);
  // Periods of two letters ("ab", "ac", ...), 4,094 bytes and a '!' that never occurs.
  std::vector<std::string> periods;
  for (char x = 'a'; x <= 'z'; ++x) {
    for (char y = 'a'; y <= 'k'; ++y) {
      if (x != y) periods.push_back(std::string{x, y});
    }
  }
  for (const std::string& p : periods) {
    std::string body;
    while (body.size() < 4094) body += p;
    body.resize(4094);
    c.patterns.push_back(body + "!");
  }
  // A run 3,000 bytes deep into one period, then, one further byte at a time, a q_k with r
  // inside, for each k and both states of the period.
  for (size_t i = 0; c.text.size() < bytes; ++i) {
    const std::string& p = periods[i % periods.size()];
    std::string run;
    while (run.size() < 3000) run += p;
    c.text += run;
    c.cleaned += run;
    for (size_t k = 0; k < 2 * qs.size() && c.text.size() < bytes; ++k) {
      const std::string& q = qs[k % qs.size()];
      c.text += p[k % 2] + q.substr(0, 10) + r + q.substr(10);
      c.cleaned += p[k % 2];
      c.removals += 2;
    }
  }
  return c;
}

// Peak resident memory since the last reset, and the present one, in kB.
long StatusKilobytes(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::strlen(key)));
  }
  return -1;
}

bool ResetPeak() {
  std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (f == nullptr) return false;
  const bool ok = std::fputs("5", f) >= 0;
  return std::fclose(f) == 0 && ok;
}

TEST(OverlappingPatterns, RemovalStaysWithinMemoryOfFileAndList) {
  const Crafted crafted = MakeCrafted(400000);
  const CleaningPatterns cleaning(crafted.patterns);
  std::string text = crafted.text;
  if (!ResetPeak()) GTEST_SKIP() << "this kernel cannot reset the peak memory figure";
  const long before = StatusKilobytes("VmRSS:");
  const int32_t removed = cleaning.Clean(&text);
  const long growth = StatusKilobytes("VmHWM:") - before;
  EXPECT_EQ(removed, crafted.removals);
  EXPECT_TRUE(text == crafted.cleaned);
  // About 1 MB of list and 400 kB of file; the memo of failure walks took over 600 MB here.
  // A sanitizer's shadow memory and quarantine are no measure of the program's own.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  EXPECT_LT(growth, 64 * 1024) << "kB";
#else
  (void)growth;
#endif
}

}  // namespace
