// Directory operations on a real tree under /dev/shm, their events read by a real inotify
// instance and translated: after every read each directory on disk is watched once under its
// true path, and every rename is named as it was when it happened.
//
// Input: a flags byte (bit 0: read after every operation), then three bytes per operation
// (at most 40): kind (0 mkdir, 1 rename, 2 rmdir, 3 read), the directory it acts on (an index
// into the sorted directories), and for mkdir the name, for rename the new parent's index times
// six plus the name, from "abcdnx". Operations before the first read make the tree that is
// then watched.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/platform/directory_operations.h"

namespace {

constexpr size_t kMostOperations = 40;
constexpr char kNames[] = "abcdnx";

std::string Join(const std::string& parent, char name) {
  return parent.empty() ? std::string(1, name) : parent + "/" + name;
}

void Fail(const plat::host::DirectoryOperations& ops, const std::string& what) {
  std::fprintf(stderr, "%s\nafter: %s\n", what.c_str(), ops.log().c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool readEach = (data[0] & 1) != 0;
  char pattern[] = "/dev/shm/qod-fuzz-XXXXXX";
  char fallback[] = "/tmp/qod-fuzz-XXXXXX";
  const char* root = mkdtemp(pattern);
  if (root == nullptr) root = mkdtemp(fallback);
  if (root == nullptr) return 0;
  {
    plat::host::DirectoryOperations ops(root);
    bool watching = false;
    auto read = [&] {
      if (!watching) {
        if (ops.Watch() != 0) Fail(ops, "the root could not be watched");
        watching = true;
        return;
      }
      ops.Drain();
      if (const std::string failure = ops.Check(); !failure.empty()) Fail(ops, failure);
    };
    bool anyRead = false;
    for (size_t i = 1; i + 3 <= size; i += 3) anyRead = anyRead || data[i] % 4 == 3;
    if (!anyRead) read();
    for (size_t i = 1, n = 0; i + 3 <= size && n < kMostOperations; i += 3, ++n) {
      const std::vector<std::string> all = ops.Directories();
      const std::string& at = all[data[i + 1] % all.size()];
      const uint8_t arg = data[i + 2];
      switch (data[i] % 4) {
        case 0:
          ops.Mkdir(Join(at, kNames[arg % 6]));
          break;
        case 1:
          ops.Rename(at, Join(all[(arg / 6) % all.size()], kNames[arg % 6]));
          break;
        case 2:
          ops.Rmdir(at);
          break;
        default:
          read();
          continue;
      }
      if (readEach && watching) read();
    }
    if (!watching) read();
    read();
  }
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  return 0;
}
