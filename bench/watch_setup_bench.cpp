// Establishes the watch of one directory tree through OpenDirectoryWatch, as the Monitor does
// at start, and reports how long it took and what it cost in memory:
//   watch_setup_bench HOST_DIRECTORY
// Prints "Watches established." on standard error when the watch is up (as inotifywait does,
// so bench/watch_setup_bench.sh times both processes the same way), then one line on standard
// output: milliseconds inside OpenDirectoryWatch, directories watched (from the kernel's own
// list of the instance's watches), resident memory before and after in KiB.
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "platform/directory_watch.h"
#include "platform/linux/drive_table.h"

namespace {

long StatusKib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const size_t length = std::strlen(field);
  while (std::getline(in, line)) {
    if (line.compare(0, length, field) == 0 && line[length] == ':') {
      return std::stol(line.substr(length + 1));
    }
  }
  return -1;
}

// Watches of every inotify instance of this process, as /proc lists them.
long KernelWatches() {
  long count = 0;
  DIR* fds = opendir("/proc/self/fdinfo");
  if (fds == nullptr) return -1;
  while (dirent* entry = readdir(fds)) {
    std::ifstream in(std::string("/proc/self/fdinfo/") + entry->d_name);
    std::string line;
    while (std::getline(in, line)) count += line.compare(0, 11, "inotify wd:") == 0;
  }
  closedir(fds);
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s HOST_DIRECTORY\n", argv[0]);
    return 2;
  }
  auto drive = plat::host::DrivePathFromHost(plat::host::ActiveDriveTable(), argv[1]);
  if (!drive) {
    std::fprintf(stderr, "%s has no drive form\n", argv[1]);
    return 2;
  }
  const long rssBefore = StatusKib("VmRSS");
  const auto start = std::chrono::steady_clock::now();
  uint32_t error = 0;
  std::unique_ptr<plat::DirectoryWatch> watch =
      plat::OpenDirectoryWatch(u"\\\\?\\" + *drive, &error);
  const auto end = std::chrono::steady_clock::now();
  if (!watch) {
    std::fprintf(stderr, "OpenDirectoryWatch failed: %u\n", error);
    return 1;
  }
  std::fprintf(stderr, "Watches established.\n");
  const long rssAfter = StatusKib("VmRSS");
  const double ms = std::chrono::duration<double, std::milli>(end - start).count();
  std::printf("establish_ms=%.1f watches=%ld refused=%zu rss_before_kib=%ld rss_after_kib=%ld\n",
              ms, KernelWatches(), watch->TakeRefusedDirectories().size(), rssBefore, rssAfter);
  return 0;
}
