// Per-file cost of the table lookups the Monitor makes for every change: the handled-file
// lookup (a hit and a miss) and the merge of a queued path, on an empty table and on a full one
// (49,999 handled files, the most before the table is flushed; 9,998 queued files). Beside them,
// as the baseline of the same run, a plain walk of as many records comparing paths, which is
// what a lookup cost before the tables were indexed.
//   build/bin/change_tables_bench
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "monitor/intake/change_tables.h"
#include "platform/clock.h"

namespace {

std::u16string PathNumber(size_t n) {
  std::u16string path = u"\\\\?\\D:\\web\\site\\" + std::u16string(n % 7, u'd') + u"\\page";
  for (char c : std::to_string(n)) path += static_cast<char16_t>(c);
  return path + u".php";
}

constexpr size_t kFullHandled = kHandledFlushLevel;  // the next remembering flushes
constexpr size_t kFullQueue = kChangeEventRecords - 1;

void HandledLookup(benchmark::State& state) {
  const size_t records = static_cast<size_t>(state.range(0));
  const bool hit = state.range(1) == 1;
  auto table = std::make_unique<HandledFileTable>(plat::SystemClock());
  for (size_t i = 0; i < records; ++i) table->RememberHandledFile(PathNumber(i), 7, kHandledText);
  const std::u16string present = PathNumber(records / 2), absent = PathNumber(records + 1);
  if (records == 0) table->RememberHandledFile(present, 7, kHandledText);
  for (auto _ : state) {
    benchmark::DoNotOptimize(table->IsRecentlyHandled(hit ? present : absent, 7));
  }
}
BENCHMARK(HandledLookup)
    ->ArgNames({"handled", "hit"})
    ->Args({0, 1})
    ->Args({kFullHandled, 1})
    ->Args({0, 0})
    ->Args({kFullHandled, 0});

void QueueMerge(benchmark::State& state) {
  const size_t records = static_cast<size_t>(state.range(0));
  auto table = std::make_unique<ChangeEventTable>(plat::SystemClock());
  for (size_t i = 0; i < records; ++i) table->QueueChangeEvent(PathNumber(i));
  const std::u16string path = PathNumber(records);
  table->QueueChangeEvent(path);
  for (auto _ : state) table->QueueChangeEvent(path);  // merges into its pending record
}
BENCHMARK(QueueMerge)->ArgNames({"queued"})->Arg(0)->Arg(kFullQueue);

// The baseline: a walk of every record, comparing the length first and then the text, as the
// tables did before they were indexed.
void PlainWalk(benchmark::State& state) {
  const size_t records = static_cast<size_t>(state.range(0));
  std::vector<std::u16string> paths;
  for (size_t i = 0; i < records; ++i) paths.push_back(PathNumber(i));
  const std::u16string absent = PathNumber(records + 1);
  for (auto _ : state) {
    bool found = false;
    for (const std::u16string& path : paths) {
      if (path.size() == absent.size() &&
          std::memcmp(path.data(), absent.data(), path.size() * sizeof(char16_t)) == 0) {
        found = true;
        break;
      }
    }
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(PlainWalk)->ArgNames({"records"})->Arg(kFullQueue)->Arg(kFullHandled);

}  // namespace

BENCHMARK_MAIN();
