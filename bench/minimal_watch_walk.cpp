// The least work a watch of a whole directory tree needs, as the baseline of
// bench/watch_setup_bench.sh: one inotify instance, then a depth-first walk with opendir/readdir
// and one inotify_add_watch per directory, nothing else (no names kept, no links checked).
//   minimal_watch_walk HOST_DIRECTORY
// Prints "Watches established." on standard error when done, and the watch count on standard
// output.
#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace {

constexpr uint32_t kEvents = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB |
                             IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR;

long Walk(int notify, std::string& path) {
  if (inotify_add_watch(notify, path.c_str(), kEvents) < 0) return 0;
  long watches = 1;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return watches;
  while (dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (entry->d_type != DT_DIR || name == "." || name == "..") continue;
    const size_t length = path.size();
    path.append("/").append(entry->d_name);
    watches += Walk(notify, path);
    path.resize(length);
  }
  closedir(dir);
  return watches;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s HOST_DIRECTORY\n", argv[0]);
    return 2;
  }
  const int notify = inotify_init1(IN_CLOEXEC);
  if (notify < 0) return 1;
  std::string path = argv[1];
  const long watches = Walk(notify, path);
  std::fprintf(stderr, "Watches established.\n");
  std::printf("watches=%ld\n", watches);
  return 0;
}
