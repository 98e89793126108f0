#!/usr/bin/env bash
# Times our MD5 and Base64 decoder against md5sum and base64 -d on the same random data, each
# run as a whole process (start, read the file, compute, write) and the best of five taken.
# The decoder's 75 MiB result is a fresh std::string; where first touches of 4 KiB pages are
# slow (some virtual machines) that dominates, so decoding is also timed with glibc's malloc
# asking for huge pages.
#   bench/codec_vs_coreutils.sh [BUILD_DIR]     (default: build beside this directory)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
bench="${1:-$here/../build}/bin/codec_bench"
[[ -x $bench ]] || { echo "no $bench: build with -DQOD_BENCHMARKS=ON first" >&2; exit 1; }

work=$(mktemp -d /tmp/codec_bench_XXXXXX)
trap 'rm -rf "$work"' EXIT

head -c 104857600 /dev/urandom >"$work/data"
# Our decoder takes texts below 104,857,600 characters; 78,643,197 bytes give the longest one.
head -c 78643197 "$work/data" >"$work/plain"
base64 -w0 "$work/plain" >"$work/text"

# Correctness first: the same digest and the same decoded bytes.
ours=$("$bench" --md5-file "$work/data" 2>/dev/null)
theirs=$(md5sum "$work/data" | cut -d' ' -f1)
[[ $ours == "$theirs" ]] || { echo "digest differs: $ours vs $theirs" >&2; exit 1; }
"$bench" --base64-decode-file "$work/text" "$work/decoded" 2>/dev/null
cmp -s "$work/plain" "$work/decoded" || { echo "decoded bytes differ" >&2; exit 1; }
"$bench" --base64-decode-stream "$work/text" "$work/decoded" 2>/dev/null
cmp -s "$work/plain" "$work/decoded" || { echo "streamed decoded bytes differ" >&2; exit 1; }
rm -f "$work/decoded"

# Best wall time of five runs in nanoseconds; the command's output goes to /dev/null.
best_ns() {
  local best=0 start end
  for _ in 1 2 3 4 5; do
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s%N)
    if ((best == 0 || end - start < best)); then best=$((end - start)); fi
  done
  echo "$best"
}

# The codec alone, as the benchmark binary reports it; best of five.
best_codec_ns() {
  local best=0 ns
  for _ in 1 2 3 4 5; do
    ns=$("$@" 2>&1 >/dev/null)
    if ((best == 0 || ns < best)); then best=$ns; fi
  done
  echo "$best"
}

report() {  # name bytes theirs_ns ours_ns ours_codec_ns
  awk -v name="$1" -v bytes="$2" -v t="$3" -v o="$4" -v c="$5" 'BEGIN {
    printf "%-17s %11d B  %8.1f ms %7.0f MB/s  %8.1f ms %7.0f MB/s  %5.2f   %8.1f ms %7.0f MB/s\n",
      name, bytes, t / 1e6, bytes * 1e3 / t, o / 1e6, bytes * 1e3 / o, o / t, c / 1e6,
      bytes * 1e3 / c }'
}

cat "$work/data" "$work/text" >/dev/null  # both files in the page cache before timing

md5_theirs=$(best_ns md5sum "$work/data")
md5_ours=$(best_ns "$bench" --md5-file "$work/data")
md5_codec=$(best_codec_ns "$bench" --md5-file "$work/data")
dec_theirs=$(best_ns base64 -d "$work/text")
dec_ours=$(best_ns "$bench" --base64-decode-file "$work/text" /dev/null)
dec_codec=$(best_codec_ns "$bench" --base64-decode-file "$work/text" /dev/null)
dec_stream=$(best_ns "$bench" --base64-decode-stream "$work/text" /dev/null)
dec_stream_codec=$(best_codec_ns "$bench" --base64-decode-stream "$work/text" /dev/null)
export GLIBC_TUNABLES=glibc.malloc.hugetlb=1
dec_huge=$(best_ns "$bench" --base64-decode-file "$work/text" /dev/null)
dec_huge_codec=$(best_codec_ns "$bench" --base64-decode-file "$work/text" /dev/null)
unset GLIBC_TUNABLES

text_size=$(stat -c %s "$work/text")
printf '%-17s %13s  %-25s  %-25s  %5s   %s\n' "" "input" "coreutils (process)" \
  "ours (process)" "ratio" "ours (codec alone)"
report md5 104857600 "$md5_theirs" "$md5_ours" "$md5_codec"
report base64-d "$text_size" "$dec_theirs" "$dec_ours" "$dec_codec"
report "base64-d streamed" "$text_size" "$dec_theirs" "$dec_stream" "$dec_stream_codec"
report "base64-d hugetlb" "$text_size" "$dec_theirs" "$dec_huge" "$dec_huge_codec"
echo "ratio = our process time / coreutils process time (below 1: ours is faster)"
echo "streamed = 64 KiB slices of the text decoded into one reused buffer, as base64 -d streams"
echo "hugetlb = ours run with GLIBC_TUNABLES=glibc.malloc.hugetlb=1 (base64 -d needs no large buffer)"
