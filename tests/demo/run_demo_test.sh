#!/usr/bin/env bash
# The README's first command, end to end: ./run.sh lays out the demo, starts the Monitor on it
# and drops in an infected page; the page must come out clean, with its backup and its
# replacement-log line, and the Monitor must stop in order on SIGTERM.
#   run_demo_test.sh <source directory> <build directory>
set -euo pipefail
source_dir=$1
build_dir=$2
work=$(mktemp -d)
monitor=""
cleanup() {
  [ -n "$monitor" ] && kill -KILL "$monitor" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  echo "--- console:" >&2
  cat "$work/console" >&2 || true
  exit 1
}

demo=$work/demo
export LC_ALL=C.UTF-8
# A CI job run by a service manager must not make the demo's Monitor take itself for a service.
unset NOTIFY_SOCKET JOURNAL_STREAM
QOD_BUILD_DIR=$build_dir QOD_DEMO_DIR=$demo "$source_dir/run.sh" </dev/null >"$work/console" 2>&1 &
monitor=$!

# The build step is a no-op on a built tree; the quiet period is 3 seconds.
for _ in $(seq 1 600); do
  grep -q '替换 2 处' "$work/console" 2>/dev/null && break
  kill -0 "$monitor" 2>/dev/null || fail "./run.sh ended before the page was cleaned"
  sleep 0.2
done
grep -q 'C:\\www\\news\\today.php .*替换 2 处' "$work/console" || fail "no cleaning line for the page"

printf '<?php echo "News of the day"; ?>\n\n\n' >"$work/expected"
cmp -s "$work/expected" "$demo/drive-c/www/news/today.php" || fail "the page is not clean"
backups=("$demo"/drive-c/__repfile_backup/*/www/news/today.php)
[ -f "${backups[0]}" ] || fail "no backup of the page"
cmp -s "$demo/infected-today.php" "${backups[0]}" || fail "the backup is not the untouched page"

kill -TERM "$monitor"
status=0
wait "$monitor" || status=$?
monitor=""
[ "$status" -eq 1 ] || fail "the Monitor ended with $status, not 1 (after watching)"
grep -q '收到退出命令' "$work/console" || fail "no orderly stop on the console"

logs=("$demo"/Log/RepLog_*.txt)
[ -f "${logs[0]}" ] || fail "no replacement log"
iconv -f GBK -t UTF-8 "${logs[@]}" | grep -qF "$(printf '成功\t2\tC:\\www\\news\\today.php')" \
  || fail "no replacement-log line for the page"
echo "demo: page cleaned, backup and replacement-log line present, orderly stop"
