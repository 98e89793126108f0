// The baselines of bench/scan_benchmark.sh, as whole processes over a tree of files, one
// thread: each file read whole with plain read(2) calls into one reused buffer, and then (unless
// --read-only) the Monitor's prefilter alone run over it (Hyperscan, or nothing where it is not
// built in). Prints the files, bytes and files with a hit.
//   build/bin/prefilter_scan [--read-only] PATTERNS DIR    (PATTERNS: one a line, as grep -f)
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "monitor/cleaning/literal_prefilter.h"

int main(int argc, char** argv) {
  const bool readOnly = argc == 4 && std::strcmp(argv[1], "--read-only") == 0;
  if (argc != 3 && !readOnly) {
    std::fprintf(stderr, "usage: %s [--read-only] PATTERNS DIR\n", argv[0]);
    return 2;
  }
  std::vector<std::string> patterns;
  std::ifstream list(argv[argc - 2], std::ios::binary);
  for (std::string line; std::getline(list, line);) {
    if (!line.empty()) patterns.push_back(line);
  }
  const LiteralPrefilter prefilter(patterns);
  if (!readOnly && !prefilter.Available()) std::fprintf(stderr, "no prefilter for this list\n");
  std::vector<char> buffer(1 << 20);
  size_t files = 0, bytes = 0, hits = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(argv[argc - 1])) {
    if (!entry.is_regular_file()) continue;
    const int fd = open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    size_t size = 0;
    for (;;) {
      if (size == buffer.size()) buffer.resize(2 * buffer.size());
      const ssize_t got = read(fd, buffer.data() + size, buffer.size() - size);
      if (got <= 0) break;
      size += static_cast<size_t>(got);
    }
    close(fd);
    ++files;
    bytes += size;
    if (!readOnly &&
        prefilter.Check(std::string_view(buffer.data(), size)) != LiteralPrefilter::Verdict::kAbsent) {
      ++hits;
    }
  }
  std::printf("%zu files, %zu bytes, %zu with a hit\n", files, bytes, hits);
  return 0;
}
