#!/usr/bin/env bash
# Time to establish the watch of a whole tree: ours (watch_setup_bench, calling
# OpenDirectoryWatch) beside `inotifywait -r -m` and beside minimal_watch_walk (opendir/readdir
# and one inotify_add_watch per directory, the least such a watch can cost) on the same tree,
# each a whole process timed from its start until it reports "Watches established.", best of
# three. Trees of 10,000 and
# 100,000 directories (a ten-way tree, two files in each directory) are made under /tmp.
# The two never run at once: 100,000 watches each would pass fs.inotify.max_user_watches.
#   bench/watch_setup_bench.sh [BUILD_DIR]     (default: build beside this directory)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
bench="${1:-$here/../build}/bin/watch_setup_bench"
walk="${1:-$here/../build}/bin/minimal_watch_walk"
[[ -x $bench && -x $walk ]] || { echo "no $bench: build with -DQOD_BENCHMARKS=ON first" >&2; exit 1; }
command -v inotifywait >/dev/null ||
  { echo "inotifywait missing (package inotify-tools)" >&2; exit 1; }

work=$(mktemp -d /tmp/watch_setup_bench_XXXXXX)
trap 'rm -rf "$work"' EXIT

python3 - "$work" <<'PY'
import os, sys
for n in (10000, 100000):
    root = os.path.join(sys.argv[1], "t%d" % n)
    os.mkdir(root)
    paths = [root]
    for k in range(1, n):
        p = os.path.join(paths[(k - 1) // 10], "dir_%d" % k)
        os.mkdir(p)
        paths.append(p)
    for p in paths:
        for f in range(2):
            open(os.path.join(p, "page_%d.php" % f), "w").close()
PY

# Starts the command, waits for "Watches established." on its standard error, prints the
# seconds that took and its standard output; inotifywait, which watches on, is stopped.
time_until_established() {
  python3 - "$@" <<'PY'
import subprocess, sys, time
start = time.perf_counter()
proc = subprocess.Popen(sys.argv[1:], stderr=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
for line in proc.stderr:
    if line.strip() == "Watches established.":
        elapsed = time.perf_counter() - start
        break
else:
    sys.exit("no 'Watches established.' from " + sys.argv[1])
if "inotifywait" in sys.argv[1]:
    proc.terminate()  # -m watches until stopped
out, _ = proc.communicate()
print("%.3f %s" % (elapsed, out.strip()))
PY
}

faster() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a < b) }'; }
# The changes the Monitor asks for, so both set up the same kind of watch.
events=create,delete,modify,close_write,attrib,move

printf '%-12s %14s %14s %14s %7s %7s   %s\n' directories "inotifywait s" "minimal s" "ours s" \
  ratio "/min" "ours: inside OpenDirectoryWatch, watches, resident memory"
for n in 10000 100000; do
  tree="$work/t$n"
  find "$tree" >/dev/null  # the tree in the dentry cache for both
  best_theirs="" best_walk="" best_ours="" detail=""
  for _ in 1 2 3; do
    t=$(time_until_established inotifywait -r -m -e "$events" "$tree" | cut -d' ' -f1)
    if [[ -z $best_theirs ]] || faster "$t" "$best_theirs"; then best_theirs=$t; fi
    t=$(time_until_established "$walk" "$tree" | cut -d' ' -f1)
    if [[ -z $best_walk ]] || faster "$t" "$best_walk"; then best_walk=$t; fi
    line=$(time_until_established "$bench" "$tree")
    t=${line%% *}
    if [[ -z $best_ours ]] || faster "$t" "$best_ours"; then
      best_ours=$t
      detail=${line#* }
    fi
  done
  ratio=$(awk -v o="$best_ours" -v t="$best_theirs" 'BEGIN{printf "%.2f", o/t}')
  ratio_walk=$(awk -v o="$best_ours" -v t="$best_walk" 'BEGIN{printf "%.2f", o/t}')
  printf '%-12s %14s %14s %14s %7s %7s   %s\n' "$n" "$best_theirs" "$best_walk" "$best_ours" \
    "$ratio" "$ratio_walk" "$detail"
done
echo "ratio = ours / inotifywait, /min = ours / minimal walk (below 1: ours is faster);" \
  "rss_*_kib = VmRSS before and after"
