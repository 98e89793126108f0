#!/usr/bin/env bash
# Every benchmark in one run, each printing its baseline beside our figure, into one Markdown
# file headed by the date and the machine, to be kept as bench/results/<date>.md and quoted in
# docs/development.md.
#   bench/run_all.sh [BUILD_DIR] [OUTPUT]     (defaults: build, BUILD_DIR/bench-results.md)
# BASELINE=<other qodFileRepHelper> adds an older build's figures to the Monitor and burst runs.
# The build needs -DQOD_BENCHMARKS=ON. Run it on an otherwise idle machine: the whole set takes
# about a quarter of an hour, and anything else running shows in every figure.
set -uo pipefail
if [[ ${1:-} == -h || ${1:-} == --help ]]; then
  sed -n '2,/^set /{/^#/s/^# \{0,1\}//p}' "$0"
  exit 0
fi

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" 2>/dev/null && pwd) || { echo "no build directory ${1:-$here/../build}" >&2; exit 1; }
out=${2:-$build/bench-results.md}
[[ -x $build/bin/pattern_scan_bench && -x $build/bin/qodFileRepHelper ]] ||
  { echo "build $build with -DQOD_BENCHMARKS=ON first" >&2; exit 1; }

section() {
  local title=$1
  shift
  echo "running: $title" >&2
  {
    printf '\n## %s\n\n`%s`\n\n```\n' "$title" "$*"
    "$@" 2>&1
    printf '```\n'
  } >>"$out"
}

{
  printf '# Benchmarks of %s\n\n' "$(git -C "$here" describe --always --dirty 2>/dev/null || echo '?')"
  printf -- '- date: %s\n' "$(date -u '+%Y-%m-%d %H:%M UTC')"
  printf -- '- machine: %s cores, %s, %s GiB memory\n' "$(nproc)" \
    "$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)" \
    "$(awk '/MemTotal/ { printf "%.0f", $2 / 1048576 }' /proc/meminfo)"
  printf -- '- system: %s, kernel %s\n' "$(. /etc/os-release && echo "$PRETTY_NAME")" "$(uname -r)"
  printf -- '- files under %s: %s\n' "${BENCH_DIR:-/tmp}" \
    "$(df -T "${BENCH_DIR:-/tmp}" | awk 'NR == 2 { print $2 " on " $1 }')"
  printf -- '- page cache: warm (every file is read once before it is timed; caches are never dropped)\n'
} >"$out"

section "Clean-file check in memory (1 to 1,024 KB, 10 to 1,000 patterns) and the crafted list" \
  "$build/bin/pattern_scan_bench" --benchmark_min_time=0.2
section "Loading a 50 MB content list: time and peak memory" "$build/bin/pattern_load_memory" 50
section "Change tables: per-file lookups, empty and full, beside a walk of the table" \
  "$build/bin/change_tables_bench" --benchmark_min_time=0.2
section "Watch set-up beside a minimal walk and inotifywait -r" "$here/watch_setup_bench.sh" "$build"
section "/Scan beside read(2), grep -rlF -f and the prefilter alone" "$here/scan_benchmark.sh" "$build"
if [[ -n ${BASELINE:-} ]]; then
  section "Latency, start-up and a burst of the real Monitor" \
    python3 "$here/monitor_bench.py" "$build" --baseline "$BASELINE"
  section "Bursts of 10,000 infected files" python3 "$here/burst_benchmark.py" "$build" "$BASELINE"
else
  section "Latency, start-up and a burst of the real Monitor" python3 "$here/monitor_bench.py" "$build"
  section "Bursts of 10,000 infected files" python3 "$here/burst_benchmark.py" "$build"
fi
echo "written: $out" >&2
