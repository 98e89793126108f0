// Times the pass that finds changes again after the system's change queue overflowed, on a
// tree of 100,000 files (1,000 directories of 100), beside a plain walk of the same tree:
//   build/bin/recovery_pass_bench [directory]     (default: a new directory below /tmp)
// Prints seconds and files; the page cache is warm for every run (the tree was just written).
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "config/monitor_configuration.h"
#include "monitor/intake/overflow_recovery.h"
#include "platform/code_page.h"

namespace fs = std::filesystem;

namespace {

// The tick count stands still at 0, while Now, LocalTime and the two waits use real time.
class WallClock : public plat::Clock {
 public:
  uint32_t TickCount() override { return 0; }
  int64_t Now() override { return std::time(nullptr); }
  bool LocalTime(int64_t seconds, std::tm* out) override {
    time_t t = static_cast<time_t>(seconds);
    return localtime_r(&t, out) != nullptr;
  }
  void SleepMs(uint32_t ms) override { usleep(ms * 1000); }
  bool WaitForEvent(plat::WakeEvent& event, uint32_t ms) override { return event.WaitRealMs(ms); }
};

// The steady clock keeps a change of the system's time from distorting a measurement.
double Seconds(const std::chrono::steady_clock::time_point& start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Turns "/tmp/x" into "C:\tmp\x"; the host path has to start with a slash for the result to be an
// absolute drive path.
std::string DrivePath(const std::string& host) {
  std::string path = "C:" + host;
  for (char& c : path) c = c == '/' ? '\\' : c;
  return path;
}

}  // namespace

int main(int argc, char** argv) {
  std::string root = argc > 1 ? argv[1] : "";
  if (root.empty()) {
    // mkdtemp writes the generated name over the X's, so the pattern has to be a writable array
    // and not a string constant.
    char pattern[] = "/tmp/qod-recovery-bench-XXXXXX";
    root = mkdtemp(pattern);
  }
  const std::string app = root + "/app", site = root + "/site";
  fs::create_directories(app + "/Config");
  // The temporary stream is closed at the end of the statement, so the text is on disk before
  // LoadMonitorConfiguration runs.
  std::ofstream(app + "/Config/FmRepScript.txt") << ".php\r\n";
  for (int d = 0; d < 1000; ++d) {
    const std::string dir = site + "/d" + std::to_string(d);
    fs::create_directories(dir);
    for (int f = 0; f < 100; ++f) {
      // In each directory f0, f10 and so on up to f90 become .txt, which leaves 90 .php files, or
      // 90,000 over the 1,000 directories.
      std::ofstream(dir + "/f" + std::to_string(f) + (f % 10 == 0 ? ".txt" : ".php")) << "<?php ?>";
    }
  }

  WallClock clock;
  auto config = std::make_unique<MonitorConfiguration>();
  LoadMonitorConfiguration(clock, DrivePath(app) + "\\", DrivePath(app + "/qodFileRepHelper.ini"),
                           config.get());
  Statistics statistics;
  auto handled = std::make_unique<HandledFileTable>(clock);
  auto events = std::make_unique<ChangeEventTable>(clock);
  IntakeContext context{*config, statistics, *handled, *events};
  std::unique_ptr<WatchTable> watches(new WatchTable);
  const std::u16string watched = plat::GbkToWide("\\\\?\\" + DrivePath(site));
  std::copy(watched.begin(), watched.end(), watches->Record(0).path);
  // The copy brings over the characters alone, so the end mark is written separately.
  watches->Record(0).path[watched.size()] = u'\0';
  watches->count = 1;
  // Nothing here sets this, so neither pass is asked to stop early.
  std::atomic<bool> stop{false};

  std::printf("tree: %s, 100,000 files in 1,000 directories (90,000 .php)\n", site.c_str());
  auto start = std::chrono::steady_clock::now();
  size_t files = 0;
  // Adds 1 for a regular file and 0 for a directory.
  for (const auto& entry : fs::recursive_directory_iterator(site)) files += entry.is_regular_file();
  std::printf("plain walk (directory entries only):      %6.2f s, %zu files\n", Seconds(start), files);

  start = std::chrono::steady_clock::now();
  files = 0;
  struct stat st;
  for (const auto& entry : fs::recursive_directory_iterator(site)) {
    // Asks for the status explicitly, because is_regular_file can be answered from the type the
    // directory listing already gave.
    if (lstat(entry.path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) ++files;
  }
  std::printf("plain walk with one status per entry:     %6.2f s, %zu files\n", Seconds(start), files);

  const int64_t now = std::time(nullptr);
  start = std::chrono::steady_clock::now();
  // The time lies an hour ahead, later than any write to the tree, so this run measures looking
  // without queueing. It goes first because both passes share one event table, and entries left by
  // the other run would show in its pending count.
  size_t looked = RequeueChangedFiles(context, *watches, now + 3600, stop);
  std::printf("recovery pass, nothing changed since:     %6.2f s, %zu files looked at, %zu queued\n",
              Seconds(start), looked, events->PendingCount());

  start = std::chrono::steady_clock::now();
  // An hour back is before the tree was written, so its files count as changed, provided that
  // building it and the runs above took less than that hour.
  looked = RequeueChangedFiles(context, *watches, now - 3600, stop);
  std::printf("recovery pass, every file changed since:  %6.2f s, %zu files looked at, %zu queued "
              "(9,999 in the table, the rest held aside)\n",
              Seconds(start), looked, events->PendingCount());

  // Only the directory made here is removed; one named on the command line keeps its app and site
  // trees.
  if (argc <= 1) fs::remove_all(root);
  return 0;
}
