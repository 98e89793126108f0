// Removing the cleaning patterns from a PHP-like script: our one-pass check (clean files of 1 KB
// to 1 MB, the common case; with the prefilter and with the automaton alone) and our whole
// cleaning of an infected 1 MB copy, each beside the plain loop of
// RemoveAllOccurrences over every pattern, with 10, 100 and 1,000 injection strings of 20 to 80
// bytes. bench/pattern_scan_vs_grep.sh adds grep -F -f on the same files, as whole processes.
//   build/bin/pattern_scan_bench
//   build/bin/pattern_scan_bench --write-data DIR            (text.php, patterns-N.txt)
//   build/bin/pattern_scan_bench --clean-file PATTERNS FILE  (one whole run: prints the total)
//   build/bin/pattern_scan_bench --literal-file PATTERNS FILE
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "common/pattern_list.h"
#include "monitor/cleaning/chain_automaton.h"
#include "monitor/cleaning/pattern_automaton.h"
#include "monitor/cleaning/pattern_removal.h"

namespace {

constexpr size_t kTextBytes = 1 << 20;

std::string RandomWord(std::mt19937& random, int lo, int hi, const char* letters) {
  const int length = std::uniform_int_distribution<int>(lo, hi)(random);
  const size_t count = std::strlen(letters);
  std::string word;
  for (int i = 0; i < length; ++i) word += letters[random() % count];
  return word;
}

// A web script as found on a site: PHP with HTML, script tags, comments in GBK Chinese.
std::string PhpLikeText() {
  std::mt19937 random(7);
  const char* lower = "abcdefghijklmnopqrstuvwxyz";
  const char* names[] = {"row", "data", "user", "title", "id", "page", "list", "item", "sql"};
  const char* calls[] = {"htmlspecialchars", "intval", "trim", "mysql_query", "count",
                         "isset", "strlen", "substr", "date", "json_encode"};
  auto name = [&] { return std::string(names[random() % std::size(names)]); };
  auto call = [&] { return std::string(calls[random() % std::size(calls)]); };
  std::string text = "<?php\r\n";
  while (text.size() < kTextBytes) {
    const std::string indent(4 * (random() % 4), ' ');
    std::string line;
    switch (random() % 8) {
      case 0:
        line = "$" + name() + " = " + call() + "($" + name() + "['" + RandomWord(random, 2, 8, lower) +
               "']);";
        break;
      case 1:
        line = "echo '<div class=\"" + RandomWord(random, 3, 10, lower) + "\">' . $" + name() +
               "['" + name() + "'] . '</div>';";
        break;
      case 2:
        line = "// 读取用户资料并显示 " + RandomWord(random, 3, 12, lower);
        break;
      case 3:
        line = "if (isset($_GET['" + name() + "'])) { $" + name() + " = intval($_GET['" + name() +
               "']); }";
        break;
      case 4:
        line = "?><script src=\"/js/" + RandomWord(random, 4, 10, lower) +
               ".js\"></script><?php";
        break;
      case 5:
        line = "foreach ($" + name() + " as $k => $v) { echo $v; }";
        break;
      case 6:
        line = "$sql = \"SELECT * FROM " + RandomWord(random, 4, 10, lower) + " WHERE id=\" . $" +
               name() + ";";
        break;
      default:
        line = "return $" + name() + ";";
        break;
    }
    text += indent + line + "\r\n";
  }
  text += "?>\r\n";
  return text;
}

// Injection strings of 20 to 80 bytes with random parts, all distinct.
std::vector<std::string> InjectionPatterns(size_t count) {
  std::mt19937 random(11);
  const char* host = "abcdefghijklmnopqrstuvwxyz0123456789";
  const char* b64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const char* tld[] = {".com", ".cn", ".ru", ".net", ".info"};
  std::vector<std::string> patterns;
  while (patterns.size() < count) {
    std::string p;
    switch (patterns.size() % 5) {
      case 0:
        p = "<script src=\"http://" + RandomWord(random, 4, 12, host) + tld[random() % 5] + "/" +
            RandomWord(random, 2, 8, host) + ".js\"></script>";
        break;
      case 1:
        p = "<iframe src=\"http://" + RandomWord(random, 4, 12, host) + tld[random() % 5] +
            "/\" width=0 height=0></iframe>";
        break;
      case 2:
        p = "eval(base64_decode(\"" + RandomWord(random, 8, 50, b64) + "\"));";
        break;
      case 3:
        p = "<?php @eval($_POST['" + RandomWord(random, 1, 20, host) + "']);?>";
        break;
      default:
        p = "document.write(unescape('%3C" + RandomWord(random, 6, 40, b64) + "'));";
        break;
    }
    if (p.size() >= 20 && p.size() <= 80) patterns.push_back(p);
  }
  return patterns;
}

const std::string& CleanText() {
  static const std::string text = PhpLikeText();
  return text;
}

// The clean text with 60 injections of the list's first patterns at line starts, a tenth of
// them nested in a copy of themselves.
std::string InfectedText(const std::vector<std::string>& patterns) {
  std::string text = CleanText();
  std::mt19937 random(3);
  for (int i = 0; i < 60; ++i) {
    const std::string& p = patterns[i % std::min<size_t>(patterns.size(), 6)];
    std::string injection = p;
    if (i % 10 == 0) injection = p.substr(0, p.size() / 2) + p + p.substr(p.size() / 2);
    size_t at = text.find("\r\n", random() % text.size());
    at = at == std::string::npos ? text.size() : at + 2;
    text.insert(at, injection);
  }
  return text;
}

// Clean files of 1 KB to 1 MB (most script files are a few kilobytes): the whole check as the
// cleaning runs it (the prefilter, where built in), beside our automaton alone (what runs
// without it). Arguments: patterns, bytes.
void CleanSizes(benchmark::internal::Benchmark* b) {
  for (int patterns : {10, 100, 1000}) {
    for (int bytes : {1 << 10, 4 << 10, 16 << 10, 64 << 10, 1 << 20}) b->Args({patterns, bytes});
  }
}

void BM_CleanOnCleanFile(benchmark::State& state) {
  const CleaningPatterns cleaning(InjectionPatterns(state.range(0)));
  std::string text = CleanText().substr(0, state.range(1));
  for (auto _ : state) {
    const int32_t total = cleaning.Clean(&text);
    benchmark::DoNotOptimize(total);
  }
  if (cleaning.Clean(&text) != 0) state.SkipWithError("the clean text holds a pattern");
  state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_CleanOnCleanFile)->Apply(CleanSizes)->Unit(benchmark::kMicrosecond);

void BM_AutomatonOnCleanFile(benchmark::State& state) {
  const std::vector<std::string> patterns = InjectionPatterns(state.range(0));
  const PatternAutomaton automaton(std::vector<std::string_view>(patterns.begin(), patterns.end()));
  const std::string text = CleanText().substr(0, state.range(1));
  for (auto _ : state) benchmark::DoNotOptimize(automaton.ContainsAny(text));
  state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_AutomatonOnCleanFile)->Apply(CleanSizes)->Unit(benchmark::kMicrosecond);

void BM_LiteralLoopOnCleanFile(benchmark::State& state) {
  const std::vector<std::string> patterns = InjectionPatterns(state.range(0));
  std::string text = CleanText();
  for (auto _ : state) {
    int32_t total = 0;
    for (const std::string& p : patterns) total += RemoveAllOccurrences(&text, p);
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_LiteralLoopOnCleanFile)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

// Each iteration includes copying the 1 MB infected text (BM_CopyText alone).
void BM_CleanOnInfectedFile(benchmark::State& state) {
  const std::vector<std::string> patterns = InjectionPatterns(state.range(0));
  const CleaningPatterns cleaning(patterns);
  const std::string infected = InfectedText(patterns);
  for (auto _ : state) {
    std::string text = infected;
    const int32_t total = cleaning.Clean(&text);
    benchmark::DoNotOptimize(total);
  }
  std::string text = infected;
  if (cleaning.Clean(&text) != 66 || text != CleanText()) state.SkipWithError("wrong result");
  state.SetBytesProcessed(state.iterations() * infected.size());
}
BENCHMARK(BM_CleanOnInfectedFile)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_LiteralLoopOnInfectedFile(benchmark::State& state) {
  const std::vector<std::string> patterns = InjectionPatterns(state.range(0));
  const std::string infected = InfectedText(patterns);
  for (auto _ : state) {
    std::string text = infected;
    int32_t total = 0;
    for (const std::string& p : patterns) total += RemoveAllOccurrences(&text, p);
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(state.iterations() * infected.size());
}
BENCHMARK(BM_LiteralLoopOnInfectedFile)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_CopyText(benchmark::State& state) {
  const std::string infected = InfectedText(InjectionPatterns(10));
  for (auto _ : state) {
    std::string text = infected;
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_CopyText)->Unit(benchmark::kMicrosecond);

void BM_BuildPatterns(benchmark::State& state) {
  const std::vector<std::string> patterns = InjectionPatterns(state.range(0));
  for (auto _ : state) {
    CleaningPatterns cleaning(patterns);
    benchmark::DoNotOptimize(&cleaning);
  }
}
BENCHMARK(BM_BuildPatterns)->Arg(10)->Arg(100)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// The worst list we know for the removal: long self-overlapping patterns (periods of two
// letters, 4,095 bytes) and a 400 kB file where removals bring patterns together right after
// deep states, so the stack pass restores a deep state and is sent down a failure chain
// thousands of states long, for ever new pairs of state and byte (the same construction as
// tests/monitor/cleaning/overlapping_patterns_test.cpp). Target: well under a second.
void BM_CleanCraftedOverlaps(benchmark::State& state) {
  std::vector<std::string> qs;
  for (int k = 128; k < 256; ++k) qs.push_back(std::string(1, static_cast<char>(k)) + std::string(19, 'Q'));
  const std::string r(20, 'R');
  std::vector<std::string> patterns = qs;
  patterns.push_back(r);
  std::vector<std::string> periods;
  for (char x = 'a'; x <= 'z'; ++x) {
    for (char y = 'a'; y <= 'z'; ++y) {
      if (x != y) periods.push_back(std::string{x, y});
    }
  }
  for (const std::string& p : periods) {
    std::string body;
    while (body.size() < 4094) body += p;
    body.resize(4094);
    patterns.push_back(body + "!");
  }
  std::string crafted;
  for (size_t i = 0; crafted.size() < 400000; ++i) {
    const std::string& p = periods[i % periods.size()];
    std::string run;
    while (run.size() < 3000) run += p;
    crafted += run;
    for (size_t k = 0; k < 2 * qs.size() && crafted.size() < 400000; ++k) {
      const std::string& q = qs[k % qs.size()];
      crafted += p[k % 2] + q.substr(0, 10) + r + q.substr(10);
    }
  }
  // Argument: 0 the automaton a list of this size gets, 1 ChainAutomaton.
  const CleaningPatterns cleaning(patterns, PatternAutomaton::kDefaultDenseRows,
                                  state.range(0) == 1 ? AutomatonChoice::kChains
                                                      : AutomatonChoice::kBySize);
  for (auto _ : state) {
    std::string text = crafted;
    benchmark::DoNotOptimize(cleaning.Clean(&text));
  }
  state.SetBytesProcessed(state.iterations() * crafted.size());
}
BENCHMARK(BM_CleanCraftedOverlaps)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A long list of unshared random text (50,000 patterns of 20 to 315 printable bytes, 8.4 MB,
// too many for the prefilter's window choice to matter) on clean files of 16 KB and 1 MB: each
// automaton alone. Arguments: 0 PatternAutomaton, 1 ChainAutomaton; bytes.
void BM_LongListOnCleanFile(benchmark::State& state) {
  static const PatternList list = [] {
    std::mt19937_64 random(20261216);
    PatternList patterns;
    for (int i = 0; i < 50000; ++i) {
      std::string p(20 + random() % 296, '\0');
      for (char& c : p) c = static_cast<char>(0x21 + random() % 94);
      patterns.Append(p);
    }
    return patterns;
  }();
  const std::vector<std::string_view> views(list.begin(), list.end());
  const std::string text = CleanText().substr(0, state.range(1));
  bool found = false;
  if (state.range(0) == 1) {
    const ChainAutomaton automaton(list.data(), list.Bytes(), views);
    for (auto _ : state) benchmark::DoNotOptimize(found = automaton.ContainsAny(text));
  } else {
    const PatternAutomaton automaton(views);
    for (auto _ : state) benchmark::DoNotOptimize(found = automaton.ContainsAny(text));
  }
  if (found) state.SkipWithError("the clean text holds a pattern");
  state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_LongListOnCleanFile)
    ->Args({0, 16 << 10})->Args({1, 16 << 10})->Args({0, 1 << 20})->Args({1, 1 << 20})
    ->Unit(benchmark::kMicrosecond);

// One allocation of the file's size and one read, as the Monitor reads a script.
bool ReadFile(const char* path, std::string* data) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return false;
  data->resize(static_cast<size_t>(in.tellg()));
  in.seekg(0);
  return static_cast<bool>(in.read(data->data(), static_cast<std::streamsize>(data->size())));
}

bool WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary);
  out << data;
  return static_cast<bool>(out);
}

// One pattern a line, as grep -f reads them.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

int RunFileMode(int argc, char** argv) {
  if (std::strcmp(argv[1], "--write-data") == 0 && argc == 3) {
    const std::string dir = argv[2];
    bool ok = WriteFile(dir + "/text.php", CleanText());
    for (size_t n : {10, 100, 1000}) {
      const std::vector<std::string> patterns = InjectionPatterns(n);
      std::string list;
      for (const std::string& p : patterns) list += p + "\n";
      ok = ok && WriteFile(dir + "/patterns-" + std::to_string(n) + ".txt", list) &&
           WriteFile(dir + "/infected-" + std::to_string(n) + ".php", InfectedText(patterns));
    }
    return ok ? 0 : 1;
  }
  const bool clean = std::strcmp(argv[1], "--clean-file") == 0;
  if ((clean || std::strcmp(argv[1], "--literal-file") == 0) && argc == 4) {
    std::string list, text;
    if (!ReadFile(argv[2], &list) || !ReadFile(argv[3], &text)) {
      std::fprintf(stderr, "cannot read %s or %s\n", argv[2], argv[3]);
      return 1;
    }
    const std::vector<std::string> patterns = SplitLines(list);
    int32_t total = 0;
    if (clean) {
      total = CleaningPatterns(patterns).Clean(&text);
    } else {
      for (const std::string& p : patterns) total += RemoveAllOccurrences(&text, p);
    }
    std::printf("%d\n", total);
    return 0;
  }
  std::fprintf(stderr,
               "usage: %s [--write-data DIR | --clean-file PATTERNS FILE |"
               " --literal-file PATTERNS FILE | benchmark options]\n",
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
