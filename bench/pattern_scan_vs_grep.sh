#!/usr/bin/env bash
# Our check for cleaning patterns on a clean 1 MB PHP-like script beside grep -F -f with the same
# 10, 100 and 1,000 injection strings, each as a whole process (start, read the pattern list,
# prepare it, read the script, scan it); best of several runs, output to /dev/null.
#   bench/pattern_scan_vs_grep.sh [BUILD_DIR]     (default: build beside this directory)
#
# Fairness: on a clean file grep finds no line, so grep -F, grep -c and grep -q all read and scan
# the whole file, as our check does; -q and -c only save printing lines, which a clean file has
# none of. The fastest grep variant, in the C locale or the user's, is the one compared. Process
# start-up differs (grep loads PCRE, ours the C++ runtime), so the time of each program run on
# empty input is also shown and taken off in the "net" columns.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
bench="${1:-$here/../build}/bin/pattern_scan_bench"
[[ -x $bench ]] || { echo "no $bench: build with -DQOD_BENCHMARKS=ON first" >&2; exit 1; }
runs=15

work=$(mktemp -d /tmp/pattern_scan_XXXXXX)
trap 'rm -rf "$work"' EXIT
"$bench" --write-data "$work"
: >"$work/empty"

# Correctness first: nothing in the clean file, every injection in the infected ones.
for n in 10 100 1000; do
  if grep -qF -f "$work/patterns-$n.txt" "$work/text.php"; then
    echo "grep finds a pattern in the clean text" >&2; exit 1
  fi
  [[ $("$bench" --clean-file "$work/patterns-$n.txt" "$work/text.php") == 0 ]] ||
    { echo "ours finds a pattern in the clean text" >&2; exit 1; }
  [[ $("$bench" --clean-file "$work/patterns-$n.txt" "$work/infected-$n.php") == 66 ]] ||
    { echo "ours misses injections" >&2; exit 1; }
  grep -qF -f "$work/patterns-$n.txt" "$work/infected-$n.php" ||
    { echo "grep misses injections" >&2; exit 1; }
done

best_ns() {
  local best=0 start end
  for ((i = 0; i < runs; ++i)); do
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1 || true
    end=$(date +%s%N)
    if ((best == 0 || end - start < best)); then best=$((end - start)); fi
  done
  echo "$best"
}
min() { if (($1 < $2)); then echo "$1"; else echo "$2"; fi; }

cat "$work"/* >/dev/null  # everything in the page cache before timing

grep_start=$(best_ns grep -F x "$work/empty")
ours_start=$(best_ns "$bench" --clean-file "$work/empty" "$work/empty")
printf 'start-up on empty input: grep %.1f ms, ours %.1f ms\n\n' \
  "$(bc -l <<<"$grep_start / 1000000")" "$(bc -l <<<"$ours_start / 1000000")"
printf '%8s  %9s %9s %9s %9s  %9s %9s  %9s  %9s %9s  %6s %6s\n' patterns "grep -F" "-c" "-q" \
  "LC_ALL=C" ours literal "ours/best" "grep net" "ours net" ratio "lit."
for n in 10 100 1000; do
  p="$work/patterns-$n.txt" t="$work/text.php"
  plain=$(best_ns grep -F -f "$p" "$t")
  count=$(best_ns grep -cF -f "$p" "$t")
  quiet=$(best_ns grep -qF -f "$p" "$t")
  c_locale=$(LC_ALL=C best_ns grep -qF -f "$p" "$t")
  ours=$(best_ns "$bench" --clean-file "$p" "$t")
  literal=$(best_ns "$bench" --literal-file "$p" "$t")
  best=$(min "$(min "$plain" "$count")" "$(min "$quiet" "$c_locale")")
  awk -v n="$n" -v a="$plain" -v b="$count" -v c="$quiet" -v d="$c_locale" -v o="$ours" \
    -v l="$literal" -v g="$best" -v gs="$grep_start" -v os="$ours_start" 'BEGIN {
      gn = g - gs; on = o - os; ln = l - os
      # A net time within the start-up noise gives no meaningful ratio.
      r = gn > 0 ? sprintf("%6.2f %6.2f", on / gn, ln / gn) : sprintf("%6s %6s", "n/a", "n/a")
      printf "%8d  %6.1f ms %6.1f ms %6.1f ms %6.1f ms  %6.1f ms %6.1f ms  %9.2f  %6.2f ms %6.2f ms  %s\n",
        n, a / 1e6, b / 1e6, c / 1e6, d / 1e6, o / 1e6, l / 1e6, o / g, gn / 1e6, on / 1e6, r }'
done
echo
echo "ours = read list, build the automaton, read the script, Clean (one scan: the file is clean)"
echo "literal = read list, read the script, RemoveAllOccurrences for each pattern in turn"
echo "net = minus the program's own start-up; ratio = ours net / fastest grep net, lit. = literal net / grep net"
echo
echo "In process (Google Benchmark, no start-up, no file reading):"
"$bench" --benchmark_filter='OnCleanFile|BuildPatterns/(10|100|1000)$' --benchmark_min_time=0.3 2>/dev/null |
  grep '^BM_'
