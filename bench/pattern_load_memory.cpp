// Peak memory and time of loading a large content list the way the Monitor does: the
// configuration load, then the cleaning patterns built from it. The list is generated into a
// temporary install and loaded by a fresh process of this program, so that the peak it reports
// is the load's alone.
//
//   pattern_load_memory [MB [LONGEST]]   generates an MB-megabyte list (default 50) of random
//                                        patterns of 20 to LONGEST bytes (default 315) and loads it
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "common/base64.h"
#include "common/integrity.h"
#include "config/monitor_configuration.h"
#include "monitor/cleaning/pattern_removal.h"
#include "platform/clock.h"

namespace {

long ResidentKilobytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

long PeakKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Printable bytes, lengths 20 to `longest` (315: about 170 bytes a line with its CR LF).
void MakeInstall(const std::string& host, size_t megabytes, size_t longest) {
  std::mt19937_64 random(20261216);
  std::string text;
  text.reserve(megabytes << 20);
  size_t lines = 0;
  while (text.size() < (megabytes << 20)) {
    const size_t length = 20 + random() % (longest - 19);
    for (size_t i = 0; i < length; ++i) text.push_back(static_cast<char>(0x21 + random() % 94));
    text += "\r\n";
    ++lines;
  }
  std::string encoded, value;
  Base64Encode(text, &encoded);
  ComputeIntegrityValue(text, kContentIntegrityName, &value);
  std::filesystem::create_directories(host + "/Config");
  std::ofstream(host + "/Config/FmRepFileInfo.txt", std::ios::binary) << encoded;
  std::ofstream(host + "/qodFileRepHelper.ini", std::ios::binary)
      << "[qodFileRepHelper]\r\nRepFileChkVal=" << value << "\r\n";
  std::printf("list: %zu MB, %zu lines, %zu bytes\n", megabytes, lines, text.size());
}

int Load(const std::string& host) {
  std::string exeDir = "C:" + host + "/";
  std::replace(exeDir.begin(), exeDir.end(), '/', '\\');
  const long before = ResidentKilobytes();
  const auto start = std::chrono::steady_clock::now();
  // In static storage as in the Monitor: the tables of records it does not use stay untouched.
  static MonitorConfiguration config;
  LoadMonitorConfiguration(plat::SystemClock(), exeDir, exeDir + "qodFileRepHelper.ini",
                           &config);
  const auto loaded = std::chrono::steady_clock::now();
  const long afterConfig = PeakKilobytes();
  if (config.cleaningPatterns.size() < 2) return 1;
  size_t listBytes = 0;
  for (const std::string_view p : config.cleaningPatterns) listBytes += p.size();
  // The second pattern inside the first: only the stack pass, after the list-order pass, removes
  // the first (its first use builds the tables of that pass).
  const std::string first(config.cleaningPatterns[0]);
  std::string infected =
      first.substr(0, 10) + std::string(config.cleaningPatterns[1]) + first.substr(10);
  const CleaningPatterns patterns(std::move(config.cleaningPatterns));
  const auto built = std::chrono::steady_clock::now();
  const auto seconds = [](auto a, auto b) { return std::chrono::duration<double>(b - a).count(); };
  std::printf("patterns: %zu applied\n", patterns.size());
  std::printf("configuration load: %.2f s, peak %.1f MB above the start\n", seconds(start, loaded),
              (afterConfig - before) / 1024.0);
  std::printf("patterns built:     %.2f s, peak %.1f MB above the start, %.1f MB resident, "
              "%.1f MB allocated\n",
              seconds(loaded, built), (PeakKilobytes() - before) / 1024.0,
              (ResidentKilobytes() - before) / 1024.0,
              (mallinfo2().uordblks + mallinfo2().hblkhd) / 1048576.0);
  std::printf("the peak is %.1f times the patterns' %.1f MB\n",
              (PeakKilobytes() - before) * 1024.0 / static_cast<double>(listBytes),
              static_cast<double>(listBytes) / 1048576.0);
  const int32_t removed = patterns.Clean(&infected);
  const auto cleaned = std::chrono::steady_clock::now();
  std::printf("first stack pass:   %.2f s, peak %.1f MB above the start (%d removed)\n",
              seconds(built, cleaned), (PeakKilobytes() - before) / 1024.0, removed);
  return removed == 2 && infected.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--load") return Load(argv[2]);
  const size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 50;
  const size_t longest = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 315;
  if (megabytes == 0 || longest < 20 || longest > 8192) {
    std::fprintf(stderr, "usage: %s [MB [LONGEST]]  (LONGEST 20 to 8192)\n", argv[0]);
    return 2;
  }
  char pattern[] = "/tmp/qod-load-XXXXXX";
  const std::string host = mkdtemp(pattern);
  MakeInstall(host, megabytes, longest);
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    execl("/proc/self/exe", argv[0], "--load", host.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  std::filesystem::remove_all(host);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
