#!/usr/bin/env bash
# /Scan on a site of about 20,000 PHP files (about 500 MB, 3 % of them infected, 1,000 injection
# strings of realistic length in the content list), beside the I/O limit (reading the same files
# whole: with cat, one process and one per core; with tar into a pipe; with a tiny reader of
# plain read calls. On some virtual machines cat's sequential-access advice costs a fraction of a
# millisecond per file even from the page cache, which the other two do not pay) and
# grep -rlF -f with the same 1,000 strings. Then the same on sites whose files are all of one
# size (1, 4, 16, 64 KB and 1 MB; SCAN_BENCH_SIZED_MB each, default 64), beside plain read(2)
# of the same files, grep -rlF -f and the Monitor's prefilter alone (the last two from
# build/bin/prefilter_scan, built with -DQOD_BENCHMARKS=ON; without it those rows are left out).
#   bench/scan_benchmark.sh [BUILD_DIR]     (default: build beside this directory)
#   SCAN_BENCH_OTHER: another qodFileRepHelper (an older build, say) whose report-only /Scan is
#   timed beside this one's on the same sites, from an install of the same lists
#   SCAN_BENCH_FILES, SCAN_BENCH_MB: the mixed site (20000, 500); SCAN_BENCH_SIZED_MB: each
#   sized site (64); SCAN_BENCH_SIZES: the sizes in KB ("1 4 16 64 1024"; empty for none)
#
# Warm cache: every file is read once before the timings and caches are never dropped (that
# would need root and disturb the machine), so the figures are what a second pass costs, CPU
# and page cache, not the disk. The report-only pass changes nothing and is the best of three;
# the cleaning pass runs once (it backs up and rewrites the infected files) and is followed by a
# pass that must find nothing.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
bin="${1:-$here/../build}/bin"
monitor="$bin/qodFileRepHelper"
[[ -x $monitor ]] || { echo "no $monitor: build first" >&2; exit 1; }
files=${SCAN_BENCH_FILES:-20000}
megabytes=${SCAN_BENCH_MB:-500}
sized_megabytes=${SCAN_BENCH_SIZED_MB:-64}
sizes=${SCAN_BENCH_SIZES-1 4 16 64 1024}
runs=3

# SCAN_BENCH_KEEP=1 leaves the install and the site behind for a closer look.
work=$(mktemp -d /tmp/scan_bench_XXXXXX)
if [[ -z ${SCAN_BENCH_KEEP:-} ]]; then trap 'rm -rf "$work"' EXIT; else echo "kept in $work"; fi
app="$work/drive-c/app"
site="$work/drive-c/www"
mkdir -p "$app/Config" "$site"
cp "$monitor" "$app/qodFileRepHelper"
printf '[Drives]\r\nC=%s\r\n' "$work/drive-c" >"$app/drives.ini"
# The journal records of the cleanings go nowhere instead of into the machine's journal.
export QODFILEREP_SYSLOG_SOCKET="$work/no-syslog.sock"

# make_site FILES MEGABYTES FIXED_KB: the site (FIXED_KB 0: sizes spread around the average),
# and, the first time, the install's lists and settings.
make_site() {
rm -rf "$site"
mkdir -p "$site"
python3 - "$site" "$app" "$work/patterns.txt" "$1" "$2" "$3" <<'PY'
import base64, hashlib, os, random, sys
site, app, pattern_file, files, megabytes, fixed_kb = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6])
rnd = random.Random(20261215)
words = ("user post page item list cache config query result data value admin form field "
         "session token title content header footer widget render template plugin theme").split()
def hexs(n): return "%0*x" % (n, rnd.getrandbits(4 * n))
def word(): return rnd.choice(words)
# Injection strings as they are met on hacked sites: script and iframe tags pointing elsewhere,
# eval of encoded payloads, hidden links, PHP one-liners. 40 to 300 bytes.
makers = [
    lambda: '<script type="text/javascript" src="http://%s-%s.example.%s/js/%s.js"></script>' % (word(), hexs(6), rnd.choice(["com", "net", "ru", "cn"]), hexs(12)),
    lambda: '<iframe src="http://%s.%s.example/%s/?id=%s" width="1" height="1" style="visibility:hidden"></iframe>' % (word(), hexs(5), word(), hexs(8)),
    lambda: "<?php @eval(base64_decode('%s')); ?>" % base64.b64encode(os.urandom(rnd.randint(30, 150))).decode(),
    lambda: '<div style="display:none"><a href="http://%s-%s.example/">%s %s</a></div>' % (word(), hexs(6), word(), word()),
    lambda: "<?php if(isset($_REQUEST['%s'])){@system($_REQUEST['%s']);} ?>" % (hexs(6), hexs(6)),
    lambda: '<script>document.write(unescape("%s"));</script>' % "".join("%%%02X" % b for b in os.urandom(rnd.randint(15, 70))),
]
patterns = sorted({rnd.choice(makers)() for _ in range(1100)})[:1000]
rnd.shuffle(patterns)
with open(pattern_file, "w") as f:
    f.write("".join(p + "\n" for p in patterns))
text = "".join(p + "\r\n" for p in patterns).encode()
inner = hashlib.md5(text).hexdigest()
value = hashlib.md5((inner + "FileRep" + "Integrity/2015!" + "qodFileScan").encode()).hexdigest()
open(os.path.join(app, "Config", "FmRepFileInfo.txt"), "wb").write(base64.b64encode(text))
open(os.path.join(app, "Config", "FmRepDir.txt"), "wb").write(b"C:\\www\r\n")
open(os.path.join(app, "Config", "FmRepScript.txt"), "wb").write(b".php\r\n")
open(os.path.join(app, "qodFileRepHelper.ini"), "wb").write(
    ("[qodFileRepHelper]\r\nRepFileChkVal=%s\r\nReportOnly=1\r\n" % value).encode())

# PHP-looking lines; files of 2 to about 75 KB averaging megabytes/files.
lines = []
for i in range(4000):
    kind = i % 5
    if kind == 0: lines.append("$%s_%s = $this->%s('%s', %d);" % (word(), word(), word(), word(), rnd.randint(0, 9999)))
    elif kind == 1: lines.append("    if ($%s->%s() && !empty($%s['%s'])) {" % (word(), word(), word(), word()))
    elif kind == 2: lines.append("        echo '<div class=\"%s-%s\">' . htmlspecialchars($%s) . '</div>';" % (word(), word(), word()))
    elif kind == 3: lines.append("// %s %s %s %s %s" % (word(), word(), word(), word(), word()))
    else: lines.append("    }")
blob = ("\r\n".join(lines) + "\r\n").encode()
average = megabytes * 1048576 // files
infected = set(rnd.sample(range(files), files * 3 // 100))
total = 0
for n in range(files):
    size = max(2048, int(rnd.expovariate(1.0 / average))) if n % 10 else average
    size = min(size, 3 * 1048576)
    if fixed_kb: size = fixed_kb * 1024 - 7
    start = rnd.randrange(len(blob))
    body = (blob[start:] + blob * (size // len(blob) + 1))[:size]
    if n in infected:
        for _ in range(rnd.randint(1, 3)):
            at = rnd.randrange(len(body))
            body = body[:at] + rnd.choice(patterns).encode() + body[at:]
    d = os.path.join(site, "s%02d" % (n % 40), "m%02d" % (n // 40 % 25))
    os.makedirs(d, exist_ok=True)
    open(os.path.join(d, "f%05d.php" % n), "wb").write(b"<?php\r\n" + body)
    total += len(body) + 7
print("corpus: %d files, %.0f MB, %d infected, %d patterns (%d to %d bytes)" %
      (files, total / 1048576, len(infected), len(patterns), min(map(len, patterns)), max(map(len, patterns))))
PY
}
make_site "$files" "$megabytes" 0

cores=$(nproc)
now() { date +%s%N; }
seconds() { awk -v ns="$1" 'BEGIN { printf "%.2f", ns / 1e9 }'; }
mbs() { awk -v ns="$1" -v b="$2" 'BEGIN { printf "%.0f", b / 1048576 / (ns / 1e9) }'; }
site_bytes() { find "$site" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }'; }
bytes=$(site_bytes)
best() {  # best wall time of `runs` runs of the command, in ns; output discarded
  local best=0 start end
  for ((i = 0; i < runs; ++i)); do
    start=$(now); "$@" >/dev/null 2>&1 || true; end=$(now)
    if ((best == 0 || end - start < best)); then best=$((end - start)); fi
  done
  echo "$best"
}
row() { printf '%-44s %8s s %7s MB/s\n' "$1" "$(seconds "$2")" "$(mbs "$2" "$bytes")"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b / a }'; }

find "$site" -type f -print0 | xargs -0 cat >/dev/null  # warm the page cache

echo "machine: $cores cores; warm page cache (caches are not dropped)"
cat_one=$(best sh -c "find '$site' -type f -print0 | xargs -0 cat >/dev/null")
cat_all=$(best sh -c "find '$site' -type f -print0 | xargs -0 -n 500 -P $cores cat >/dev/null")
tar_pipe=$(best sh -c "tar -cf - -C '$site' . | cat >/dev/null")
reader=$(best python3 -c '
import os, sys
for d, _, names in os.walk(sys.argv[1]):
    for name in names:
        fd = os.open(os.path.join(d, name), os.O_RDONLY)
        while os.read(fd, 1 << 20): pass
        os.close(fd)' "$site")
grep_c=$(LC_ALL=C best grep -rlF -f "$work/patterns.txt" "$site")
scanner="$bin/prefilter_scan"
if [[ -x $scanner ]]; then
  plain=$(best "$scanner" --read-only "$work/patterns.txt" "$site")
  prefilter=$(best "$scanner" "$work/patterns.txt" "$site")
fi
scan=(env LC_ALL=C.UTF-8 "$app/qodFileRepHelper" /Scan)  # its lines in UTF-8
other=${SCAN_BENCH_OTHER:-}
if [[ -n $other ]]; then
  # The same install beside it, with the other binary: same lists, same drive, same site.
  other_app="$work/drive-c/other-app"
  rm -rf "$other_app"
  cp -r "$app" "$other_app"
  cp "$other" "$other_app/qodFileRepHelper"
  other_scan=(env LC_ALL=C.UTF-8 "$other_app/qodFileRepHelper" /Scan)
  other_report=$(best "${other_scan[@]}")
fi
scan_report=$(best "${scan[@]}")

"${scan[@]}" >"$work/report.txt" || true
found_grep=$(LC_ALL=C grep -rlF -f "$work/patterns.txt" "$site" | wc -l)
found_report=$(grep -c '^发现 ' "$work/report.txt" || true)

sed -i 's/^ReportOnly=1\r$/ReportOnly=0\r/' "$app/qodFileRepHelper.ini"
start=$(now); set +e; "${scan[@]}" >"$work/clean.txt"; clean_code=$?; set -e; end=$(now)
scan_clean=$((end - start))
set +e; "${scan[@]}" >"$work/again.txt"; again_code=$?; set -e

row "cat, one process (xargs)" "$cat_one"
row "cat, $cores processes (xargs -P)" "$cat_all"
row "tar to a pipe (each file read whole)" "$tar_pipe"
row "tiny reader (one thread, 1 MB reads)" "$reader"
if [[ -x $scanner ]]; then
  row "read(2) of every file, one thread" "$plain"
  row "prefilter alone (read + Hyperscan)" "$prefilter"
fi
row "grep -rlF -f patterns (LC_ALL=C)" "$grep_c"
row "/Scan ReportOnly=1 (best of $runs)" "$scan_report"
[[ -z $other ]] || row "other /Scan ReportOnly=1 (best of $runs)" "$other_report"
row "/Scan cleaning (once)" "$scan_clean"
if [[ -x $scanner ]]; then
  echo "/Scan report-only: $(ratio "$scan_report" "$plain")x the speed of read(2), $(ratio "$scan_report" "$grep_c")x grep's"
  [[ -z $other ]] || echo "other /Scan report-only: $(ratio "$other_report" "$plain")x the speed of read(2), $(ratio "$other_report" "$grep_c")x grep's"
fi
echo
echo "files found: grep $found_grep, /Scan report-only $found_report"
echo "cleaning pass exit $clean_code: $(tail -n 1 "$work/clean.txt" | tr -d '\r')"
echo "pass after it exit $again_code: $(tail -n 1 "$work/again.txt" | tr -d '\r')"

# Sites of one file size each: the cost per file against the cost per byte.
[[ -n $sizes ]] || exit 0
[[ -x $scanner ]] || echo "no $scanner (-DQOD_BENCHMARKS=ON): the read(2) and prefilter rows are left out"
sed -i 's/^ReportOnly=0\r$/ReportOnly=1\r/' "$app/qodFileRepHelper.ini"
for kb in $sizes; do
  count=$((sized_megabytes * 1024 / kb))
  ((count > 0)) || count=1
  echo
  make_site "$count" $((count * kb / 1024 + 1)) "$kb" >/dev/null
  bytes=$(site_bytes)
  find "$site" -type f -print0 | xargs -0 cat >/dev/null
  echo "site of $count files of $kb KB ($((bytes / 1048576)) MB), warm page cache:"
  scan_report=$(best "${scan[@]}")
  [[ -z $other ]] || other_report=$(best "${other_scan[@]}")
  grep_c=$(LC_ALL=C best grep -rlF -f "$work/patterns.txt" "$site")
  if [[ -x $scanner ]]; then
    plain=$(best "$scanner" --read-only "$work/patterns.txt" "$site")
    prefilter=$(best "$scanner" "$work/patterns.txt" "$site")
    row "  read(2) of every file, one thread" "$plain"
    row "  prefilter alone (read + Hyperscan)" "$prefilter"
  fi
  row "  grep -rlF -f patterns (LC_ALL=C)" "$grep_c"
  row "  /Scan ReportOnly=1 (best of $runs)" "$scan_report"
  [[ -z $other ]] || row "  other /Scan ReportOnly=1 (best of $runs)" "$other_report"
  if [[ -x $scanner ]]; then
    echo "  /Scan: $(ratio "$scan_report" "$plain")x the speed of read(2), $(ratio "$scan_report" "$grep_c")x grep's"
    [[ -z $other ]] || echo "  other /Scan: $(ratio "$other_report" "$plain")x the speed of read(2), $(ratio "$other_report" "$grep_c")x grep's"
  else
    echo "  /Scan: $(ratio "$scan_report" "$grep_c")x grep's speed"
  fi
done
