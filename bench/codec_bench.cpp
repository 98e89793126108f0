// The codecs on 100 MiB inputs. Without arguments: Google Benchmark runs. With a file mode the
// codec runs once over a file, for timing against the coreutils tools (codec_vs_coreutils.sh):
//   codec_bench --md5-file PATH               prints the digest
//   codec_bench --base64-decode-file IN OUT   writes the decoded bytes of IN to OUT
//   codec_bench --base64-decode-stream IN OUT the same, 64 KiB of text at a time
// Both modes print the nanoseconds spent in the codec alone on standard error.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include "common/base64.h"
#include "common/md5.h"

namespace {

constexpr size_t kMd5InputSize = 104857600;
// Base64Decode takes texts below 104,857,600 characters: this many bytes give the longest one.
constexpr size_t kBase64PlainSize = 78643197;

std::string RandomBytes(size_t n) {
  std::mt19937_64 generator(20150915);
  std::string bytes(n, '\0');
  for (size_t i = 0; i < n; i += 8) {
    const uint64_t word = generator();
    std::memcpy(&bytes[i], &word, std::min<size_t>(8, n - i));
  }
  return bytes;
}

void BM_Md5Hex(benchmark::State& state) {
  const std::string input = RandomBytes(kMd5InputSize);
  for (auto _ : state) benchmark::DoNotOptimize(Md5Hex(input));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kMd5InputSize);
}
BENCHMARK(BM_Md5Hex)->Unit(benchmark::kMillisecond);

void BM_Base64Decode(benchmark::State& state) {
  std::string text;
  if (!Base64Encode(RandomBytes(kBase64PlainSize), &text)) {
    state.SkipWithError("encoding failed");
    return;
  }
  std::string bytes;
  for (auto _ : state) {
    benchmark::DoNotOptimize(Base64Decode(text, &bytes));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Base64Decode)->Unit(benchmark::kMillisecond);

// The file is read into memory backed by huge pages where the kernel grants them: on some
// virtual machines each first write to a 4 KiB page costs about 10 us, 270 ms for 100 MiB,
// which the tools we compare with never pay as they stream through a small buffer.
class FileInMemory {
 public:
  explicit FileInMemory(const char* path) {
    const int fd = open(path, O_RDONLY);
    if (fd < 0) return;
    struct stat st;
    if (fstat(fd, &st) == 0 && st.st_size > 0) {
      const auto size = static_cast<size_t>(st.st_size);
      void* data =
          mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (data != MAP_FAILED) {
        madvise(data, size, MADV_HUGEPAGE);
        data_ = static_cast<char*>(data);
        capacity_ = size;
        while (size_ < size) {
          const ssize_t got = read(fd, data_ + size_, size - size_);
          if (got <= 0) break;
          size_ += static_cast<size_t>(got);
        }
      }
    }
    close(fd);
  }
  FileInMemory(const FileInMemory&) = delete;
  FileInMemory& operator=(const FileInMemory&) = delete;
  ~FileInMemory() {
    if (data_ != nullptr) munmap(data_, capacity_);
  }
  bool ok() const { return data_ != nullptr && size_ == capacity_; }
  std::string_view bytes() const { return {data_, size_}; }

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

template <typename Work>
long long TimeNs(Work work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                              start)
      .count();
}

int RunFileMode(int argc, char** argv) {
  const FileInMemory file(argv[2]);
  if (!file.ok()) {
    std::fprintf(stderr, "cannot read %s\n", argv[2]);
    return 1;
  }
  const std::string_view input = file.bytes();
  if (std::strcmp(argv[1], "--md5-file") == 0 && argc == 3) {
    std::string digest;
    const long long ns = TimeNs([&] { digest = Md5Hex(input); });
    std::printf("%s\n", digest.c_str());
    std::fprintf(stderr, "%lld\n", ns);
    return 0;
  }
  if (std::strcmp(argv[1], "--base64-decode-file") == 0 && argc == 4) {
    std::string bytes;
    int result = 0;
    const long long ns = TimeNs([&] { result = Base64Decode(input, &bytes); });
    if (!result) {
      std::fprintf(stderr, "decoding failed\n");
      return 1;
    }
    std::ofstream out(argv[3], std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::fprintf(stderr, "%lld\n", ns);
    return out ? 0 : 1;
  }
  if (std::strcmp(argv[1], "--base64-decode-stream") == 0 && argc == 4) {
    // The way base64 -d works: slices of the text (a multiple of 4 characters each) decoded
    // into one reused buffer and written out, so no large fresh memory is touched.
    constexpr size_t kSlice = 65536;
    std::ofstream out(argv[3], std::ios::binary);
    std::string bytes;
    long long ns = 0;
    for (size_t at = 0; at < input.size(); at += kSlice) {
      const std::string_view slice = input.substr(at, kSlice);
      int result = 0;
      ns += TimeNs([&] { result = Base64Decode(slice, &bytes); });
      if (!result) {
        std::fprintf(stderr, "decoding failed\n");
        return 1;
      }
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    std::fprintf(stderr, "%lld\n", ns);
    return out ? 0 : 1;
  }
  std::fprintf(stderr,
               "usage: %s --md5-file PATH | --base64-decode-file IN OUT | "
               "--base64-decode-stream IN OUT\n",
               argv[0]);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strncmp(argv[1], "--", 2) == 0 &&
      std::strncmp(argv[1], "--benchmark", 11) != 0) {
    return RunFileMode(argc, argv);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
