#!/usr/bin/env bash
# run_fuzz_target.sh <fuzzer> <seed dir> <regression dir> <work dir> <seconds>
# Replays every seed and regression case once, then fuzzes for <seconds> from the seeds (and
# what earlier runs in <work dir> found). A crash leaves its input in <work dir>/artifacts/ and
# fails the test; copy it into the regression dir so it is replayed for good.
set -euo pipefail
fuzzer=$1 seeds=$2 regressions=$3 work=$4 seconds=$5
mkdir -p "$work/corpus" "$work/artifacts"
replay=()
for dir in "$seeds" "$regressions"; do
  [ -d "$dir" ] && while IFS= read -r -d '' f; do replay+=("$f"); done < <(find "$dir" -type f -print0)
done
if [ ${#replay[@]} -gt 0 ]; then
  "$fuzzer" -runs=1 "${replay[@]}" >"$work/replay.log" 2>&1 || { cat "$work/replay.log"; exit 1; }
  echo "replayed ${#replay[@]} committed inputs"
fi
[ "$seconds" -gt 0 ] || exit 0
dirs=("$work/corpus")
[ -d "$seeds" ] && dirs+=("$seeds")
"$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$work/artifacts/" "${dirs[@]}" >"$work/fuzz.log" 2>&1 || {
  tail -60 "$work/fuzz.log"; echo "input that failed: $(ls "$work"/artifacts/* 2>/dev/null)"; exit 1; }
grep -E 'stat::number_of_executed_units|stat::peak_rss_mb' "$work/fuzz.log" || true
