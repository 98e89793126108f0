// Duplicate removal of the content list: our hashed pass beside the plain comparison of every
// new line with every accepted one, on lists of distinct lines of equal length (the worst case
// for the plain way: no line is ever skipped early).
//   build/bin/pattern_split_bench       (also times loading the whole configuration with it)
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "common/base64.h"
#include "common/integrity.h"
#include "config/list_files.h"
#include "config/monitor_configuration.h"
#include "tests/support/pairwise_patterns.h"

namespace {

std::string DistinctLines(int64_t n) {
  std::string text;
  char line[96];
  for (int64_t i = 0; i < n; ++i) {
    std::snprintf(line, sizeof line, "<script src=\"http://spam.example/%08lld.js\"></script>\r\n",
                  static_cast<long long>(i));
    text += line;
  }
  return text;
}

void BM_SplitCleaningPatterns(benchmark::State& state) {
  const std::string text = DistinctLines(state.range(0));
  std::vector<std::string> patterns;
  uint32_t count = 0;
  for (auto _ : state) {
    SplitCleaningPatterns(text, 20, 8192, &patterns, &count);
    benchmark::DoNotOptimize(patterns.data());
  }
  if (count != static_cast<uint32_t>(state.range(0))) state.SkipWithError("lines lost");
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SplitCleaningPatterns)->Arg(5000)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond);

// 200,000 lines the plain way would take minutes; its growth shows from these sizes.
void BM_PairwiseComparison(benchmark::State& state) {
  const std::string text = DistinctLines(state.range(0));
  for (auto _ : state) {
    auto patterns = PairwisePatterns(text, 20, 8192);
    benchmark::DoNotOptimize(patterns.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PairwiseComparison)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

// The whole start of the Monitor's configuration with such a list: read, decode, integrity value,
// split.
void BM_LoadMonitorConfiguration(benchmark::State& state) {
  char pattern[] = "/tmp/qod-bench-XXXXXX";
  const std::string host = mkdtemp(pattern);
  std::filesystem::create_directories(host + "/Config");
  const std::string text = DistinctLines(state.range(0));
  std::string encoded, value;
  Base64Encode(text, &encoded);
  ComputeIntegrityValue(text, kContentIntegrityName, &value);
  std::ofstream(host + "/Config/FmRepFileInfo.txt", std::ios::binary) << encoded;
  std::ofstream(host + "/qodFileRepHelper.ini", std::ios::binary)
      << "[qodFileRepHelper]\r\nRepFileChkVal=" << value << "\r\n";
  std::string exeDir = "C:" + host + "/";
  std::replace(exeDir.begin(), exeDir.end(), '/', '\\');
  auto config = std::make_unique<MonitorConfiguration>();
  for (auto _ : state) {
    LoadMonitorConfiguration(plat::SystemClock(), exeDir, exeDir + "qodFileRepHelper.ini",
                             config.get());
  }
  if (config->cleaningPatterns.size() != static_cast<size_t>(state.range(0))) {
    state.SkipWithError("patterns lost");
  }
  std::filesystem::remove_all(host);
}
BENCHMARK(BM_LoadMonitorConfiguration)->Arg(200000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
