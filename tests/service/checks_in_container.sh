#!/bin/bash
# The checks of the packaged service, run inside the booted container as a unit of its own
# (boot_service_container.sh starts it). /qod-inputs holds the qodfilerep package and the
# administrator's guide; /qod-results gets "started", each group's log and "verdict".
#
# Independent checks run side by side, each group with an install and a unit of its own (the
# package's unit with its install directory changed), so the boot lasts as long as the
# longest group: the minute of idle journal.
set -uo pipefail
export LC_ALL=C.UTF-8
results=/qod-results
touch "$results/started"
begin=$SECONDS

deb=$(ls /qod-inputs/qodfilerep_*.deb)
guide=/qod-inputs/admin.md
# Two pieces of text to remove; the second only in the lists a reload brings.
pattern_a='<script src="//evil.example.com/a.js"></script>'
pattern_b='<iframe src="//spam.example.net/b" width=0></iframe>'
metrics=/var/lib/prometheus/node-exporter/qodfilerep.prom

# Each group writes its own log; a failure is a line in it starting with FAIL.
pass() { echo "PASS: $*"; }
fail() { echo "FAIL: $*"; }
note() { echo "      $*"; }
# wait_for SECONDS COMMAND...: polls COMMAND every 0.2 s until it succeeds or time runs out.
wait_for() {
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -ge "$end" ] && return 1
    sleep 0.2
  done
}
prop() { systemctl show -P "$2" "$1"; }
# The journal holds everything sent before this returns.
synced_journal() { journalctl --sync; journalctl --no-pager "$@"; }

clean_of() { [ -f "$1" ] && ! grep -qF -e "$pattern_a" -e "$pattern_b" "$1"; }
infect() {  # infect FILE PATTERN: a page with the pattern, as a site's own user would leave it
  printf '<?php echo "hello"; ?>\n%s\n' "$2" >"$1"
  chown www-data:www-data "$1"
  chmod 2754 "$1"
}
expect_cleaned() {  # expect_cleaned WHAT FILE [SECONDS]
  local what=$1 file=$2 limit=${3:-20} t=$SECONDS
  if wait_for "$limit" clean_of "$file"; then
    pass "$what: cleaned after $((SECONDS - t)) s"
  else
    fail "$what: $file still infected after $limit s"
    return 1
  fi
}

# A second install of the package's Monitor under a copy of the package's unit: the same
# settings, another directory. setup_install NAME SITE-FOLDER [OnCleanCommand [MetricsFile]]
setup_install() {
  local name=$1 folder=$2 command=${3:-} metrics_file=${4:-} dir
  if [ "$name" = qodfilerep ]; then
    dir=/opt/qodfilerep
  else
    dir=/opt/$name
    mkdir -p "$dir"
    cp /opt/qodfilerep/qodFileRepHelper "$dir/"
    sed "s#/opt/qodfilerep#$dir#g" /lib/systemd/system/qodfilerep.service \
      >"/etc/systemd/system/$name.service"
  fi
  mkdir -p "/srv/www/$folder"
  chown www-data:www-data "/srv/www/$folder"
  chmod 2775 "/srv/www/$folder"
  printf '[Drives]\nC=/\nD=/srv/www\n' >"$dir/drives.ini"
  printf '[qodFileRepHelper]\r\nchkfiletime=3\r\n' >"$dir/qodFileRepHelper.ini"
  [ -n "$command" ] && printf 'OnCleanCommand=%s\r\n' "$command" >>"$dir/qodFileRepHelper.ini"
  [ -n "$metrics_file" ] && printf 'MetricsFile=%s\r\n' "$metrics_file" >>"$dir/qodFileRepHelper.ini"
  set_lists "$dir" "D:\\$folder" "$pattern_a"
}
set_lists() {  # set_lists INSTALL DIRECTORY PATTERN...: the real /SetLists
  local dir=$1 folder=$2
  shift 2
  echo "$folder" >/run/qod-dirs.$$
  echo .php >/run/qod-scripts.$$
  printf '%s\n' "$@" >/run/qod-content.$$
  "$dir/qodFileRepHelper" /SetLists /run/qod-dirs.$$ /run/qod-scripts.$$ /run/qod-content.$$ >/dev/null ||
    fail "/SetLists in $dir"
  rm -f /run/qod-dirs.$$ /run/qod-scripts.$$ /run/qod-content.$$
}

# The code blocks of the guide's sections "Alerts" and "Central logging" that name their file
# in their first comment line, written to that file with the example hosts replaced by this
# container's loopback listeners.
install_guide_examples() {
  python3 - "$guide" <<'PY'
import os, re, sys, textwrap
text = open(sys.argv[1], encoding="utf-8").read()
sections = re.split(r"^## ", text, flags=re.M)
wanted = [s for s in sections if s.startswith(("Alerts\n", "Central logging\n"))]
swaps = [("webmaster@example.com", "qodadmin@localhost"),
         ("https://hooks.example.com/qodfilerep", "http://127.0.0.1:8080/qodfilerep"),
         ("collector.example.com", "127.0.0.1"), ("loghost.example.com", "127.0.0.1")]
written = []
for section in wanted:
    for block in re.findall(r"^ *```[a-z]*\n(.*?)^ *```", section, flags=re.M | re.S):
        block = textwrap.dedent(block)
        lines = block.splitlines()
        named = [re.match(r"# (/\S+)", line) for line in lines[:2]]
        named = [m.group(1) for m in named if m]
        if not named:
            continue
        for old, new in swaps:
            block = block.replace(old, new)
        os.makedirs(os.path.dirname(named[0]), exist_ok=True)
        with open(named[0], "w", encoding="utf-8") as out:
            out.write(block)
        if block.startswith("#!"):
            os.chmod(named[0], 0o755)
        written.append(named[0])
print("examples from the guide: " + " ".join(written))
PY
}

# A web hook receiver on the loopback: each POST's body becomes a file of /run/qod-hooks.
start_hook_listener() {
  mkdir -p /run/qod-hooks
  python3 - <<'PY' &
import http.server, itertools
count = itertools.count()
class Hook(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        with open("/run/qod-hooks/%d.json" % next(count), "wb") as out:
            out.write(body)
        self.send_response(204)
        self.end_headers()
    def log_message(self, *args):
        pass
http.server.HTTPServer(("127.0.0.1", 8080), Hook).serve_forever()
PY
  hook_listener=$!
}
hook_for() {  # hook_for FILE: a delivered hook names FILE with event "cleaned" and count 1
  python3 - "$1" <<'PY'
import glob, json, sys
for name in glob.glob("/run/qod-hooks/*.json"):
    hook = json.load(open(name, encoding="utf-8"))
    if hook.get("file") == sys.argv[1] and hook.get("event") == "cleaned" and hook.get("count") == 1:
        sys.exit(0)
sys.exit(1)
PY
}

# --- The main install: start, cleaning, kill, reload, stop, catch-up, upgrade --------------
group_main() {
  local unit=qodfilerep site=/srv/www/site t pid pid2 status
  # Leftovers of a rewrite (its temporary name holds its process id): one of a process that
  # has ended goes at the first watch; one of a process still running, another user's, stays
  # (ProtectProc=invisible must not hide it from the Monitor).
  setpriv --reuid=www-data --regid=www-data --clear-groups sleep 600 &
  local alive=$!
  sh -c 'exit 0' &
  local ended=$!
  wait "$ended"
  touch "$site/~qodFileRep-$alive-1" "$site/~qodFileRep-$ended-2"
  printf '<?php echo "clean"; ?>\n' >"$site/later.php"  # infected while stopped, later

  t=$SECONDS
  if timeout 60 systemctl start "$unit"; then
    pass "systemctl start returned after $((SECONDS - t)) s"
  else
    fail "systemctl start qodfilerep did not return within 60 s or failed: $(prop $unit ActiveState)"
  fi
  [ "$(prop $unit Type)" = notify ] && pass "Type=notify" || fail "Type is $(prop $unit Type)"
  if synced_journal -u "$unit" QOD_EVENT=started -o cat | grep -q .; then
    pass "the watching had started when systemctl start returned"
  else
    fail "no 'started' record when systemctl start returned"
  fi
  status=$(prop $unit StatusText)
  [ -n "$status" ] && pass "status text: $status" || fail "no status text (STATUS=)"

  infect "$site/a.php" "$pattern_a"
  if expect_cleaned "a page written while watching" "$site/a.php"; then
    local kept
    kept=$(stat -c '%U:%G %a' "$site/a.php")
    [ "$kept" = "www-data:www-data 2754" ] && pass "owner, group and mode (setgid) kept" ||
      fail "after the cleaning: $kept, not www-data:www-data 2754"
    ls /srv/www/__repfile_backup/*/site/a.php >/dev/null 2>&1 && pass "backup made" ||
      fail "no backup of a.php"
  fi
  [ -e "$site/~qodFileRep-$ended-2" ] && fail "a dead process's rewrite leftover was not swept" ||
    pass "a dead process's rewrite leftover swept"
  [ -e "$site/~qodFileRep-$alive-1" ] && pass "a live process's rewrite name left alone" ||
    fail "the rewrite name of a live process hidden by ProtectProc was deleted"
  kill "$alive"

  # The web hook example, with a file name that systemd would mangle if it crossed as it is.
  local odd="$site/hook \${HOME} \$\$ x.php"
  infect "$odd" "$pattern_a"
  expect_cleaned "a page with \$ in its name" "$odd"
  if wait_for 20 hook_for "$odd"; then
    pass "web hook example delivered, the file name intact"
  else
    fail "web hook example: no hook for '$odd' (got: $(cat /run/qod-hooks/*.json 2>/dev/null))"
    synced_journal -t qod-alert | tail -5
  fi

  # The metrics file, written at each 6-second pass.
  if wait_for 15 grep -sqx "qodfilerep_up 1" "$metrics"; then
    pass "metrics file: qodfilerep_up 1"
    grep -Eq '^qodfilerep_[a-z_]*clean[a-z_]*(\{[^}]*\})? [1-9]' "$metrics" &&
      pass "metrics file counts the cleanings" || fail "metrics file has no count of cleanings"
    [ $((0$(stat -c '%a' "$metrics") & 4)) -ne 0 ] && pass "metrics file readable by node-exporter" ||
      fail "metrics file is mode $(stat -c '%a' "$metrics"): the exporter's user cannot read it"
    sed 's/^/      /' "$metrics" | head -20
  else
    fail "no 'qodfilerep_up 1' in $metrics within 15 s"
  fi

  # SIGKILL is a crash like any other: restarted.
  pid=$(prop $unit MainPID)
  t=$SECONDS
  systemctl kill -s KILL "$unit"
  if wait_for 30 eval '[ "$(prop '$unit' ActiveState)" = active ] && [ "$(prop '$unit' MainPID)" != "$pid" ] && [ "$(prop '$unit' MainPID)" != 0 ]'; then
    pass "restarted $((SECONDS - t)) s after SIGKILL (NRestarts=$(prop $unit NRestarts))"
  else
    fail "not restarted after SIGKILL: $(prop $unit ActiveState), MainPID $(prop $unit MainPID)"
  fi

  # Reload: the same process, the new lists.
  pid=$(prop $unit MainPID)
  reloads() { synced_journal -u "$unit" QOD_EVENT=reloaded -o cat | wc -l; }
  local before
  before=$(reloads)  # read in the eval below
  set_lists /opt/qodfilerep 'D:\site' "$pattern_a" "$pattern_b"
  systemctl reload "$unit" || fail "systemctl reload"
  if wait_for 15 eval '[ "$(reloads)" -gt "$before" ]'; then
    pass "reloaded record"
  else
    fail "no 'reloaded' record within 15 s of systemctl reload"
  fi
  infect "$site/b.php" "$pattern_b"
  expect_cleaned "a page with the pattern only the reloaded lists have" "$site/b.php"
  [ "$(prop $unit MainPID)" = "$pid" ] && pass "reload kept the process" ||
    fail "reload changed MainPID $pid to $(prop $unit MainPID)"

  # Stopped: an orderly end. Pages changed meanwhile are caught up after the next start.
  systemctl stop "$unit"
  status="$(prop $unit Result) $(prop $unit ExecMainStatus)"
  [ "$status" = "success 0" ] && pass "stop: Result=success, exit status 0" ||
    fail "stop: Result and exit status $status, not success 0"
  infect "$site/stopped.php" "$pattern_a"
  printf '%s\n' "$pattern_a" >>"$site/later.php"
  timeout 60 systemctl start "$unit" || fail "start after the stop"
  expect_cleaned "a page written while stopped" "$site/stopped.php" 30
  expect_cleaned "a clean page infected while stopped" "$site/later.php" 30
  synced_journal -u "$unit" -o cat | grep -m 3 '补查' | sed 's/^/      /'

  # An upgrade (the same package again: its postinst try-restarts the service). The page is
  # written just before, so the old Monitor is stopped within its quiet period.
  pid=$(prop $unit MainPID)
  infect "$site/upgrade.php" "$pattern_a"
  if dpkg -i "$deb" >/run/qod-upgrade.log 2>&1; then
    pass "dpkg -i over the running service"
  else
    fail "dpkg -i over the running service"
    cat /run/qod-upgrade.log
  fi
  pid2=$(prop $unit MainPID)
  [ "$(prop $unit ActiveState)" = active ] && [ "$pid2" != "$pid" ] &&
    pass "the upgrade restarted the service" ||
    fail "after the upgrade: $(prop $unit ActiveState), MainPID $pid then $pid2"
  expect_cleaned "a page written during the upgrade" "$site/upgrade.php" 30

  systemctl stop "$unit"
  status="$(prop $unit Result) $(prop $unit ExecMainStatus)"
  [ "$status" = "success 0" ] && pass "final stop: Result=success, exit status 0" ||
    fail "final stop: Result and exit status $status"
}

# --- Configurations that cannot run: failed, and not started again ---------------------------
expect_refused() {  # expect_refused UNIT EXIT-STATUS WHAT
  local unit=$1 code=$2 what=$3 t=$SECONDS
  if timeout 60 systemctl start "$unit" 2>/dev/null; then
    fail "$what: systemctl start succeeded"
  fi
  # No countdown or prompt under systemd: the refusal is at once.
  [ $((SECONDS - t)) -lt 20 ] && pass "$what: refused after $((SECONDS - t)) s" ||
    fail "$what: systemctl start took $((SECONDS - t)) s to fail (a countdown?)"
  # Past RestartSec=5, so a restart would have happened.
  sleep 7
  local seen
  seen="$(prop $unit ActiveState) $(prop $unit Result) $(prop $unit ExecMainStatus) $(prop $unit NRestarts)"
  [ "$seen" = "failed exit-code $code 0" ] &&
    pass "$what: failed with exit status $code, not restarted" ||
    fail "$what: state, result, exit status, restarts: $seen (expected failed exit-code $code 0)"
}
group_refused() {
  setup_install qodfilerep-nolist nolist
  rm -f /opt/qodfilerep-nolist/Config/FmRepFileInfo.txt
  setup_install qodfilerep-badarg badarg
  sed -i 's#/FileRep$#/NoSuchVerb#' /etc/systemd/system/qodfilerep-badarg.service
  systemctl daemon-reload
  expect_refused qodfilerep-nolist 3 "no content list" &
  expect_refused qodfilerep-badarg 2 "a wrong argument" &
  wait
}

# --- A minute of idle watching: a quiet journal ----------------------------------------------
group_idle() {
  local unit=qodfilerep-idle since
  since=$(date '+%Y-%m-%d %H:%M:%S')
  timeout 60 systemctl start "$unit" || fail "idle install: start"
  local pid
  pid=$(prop $unit MainPID)
  sleep 65
  # Twice WatchdogSec: a Monitor that does not ping would have been killed and restarted.
  [ "$(prop $unit MainPID)" = "$pid" ] && [ "$(prop $unit NRestarts)" = 0 ] &&
    pass "the watchdog ($(prop $unit WatchdogUSec)) is fed: the same process after 65 s" ||
    fail "watchdog: MainPID $pid became $(prop $unit MainPID), NRestarts=$(prop $unit NRestarts)"
  local lines
  lines=$(synced_journal -u "$unit" --since "$since" -o cat | grep -c '文件监控已运行')
  [ "$lines" -eq 0 ] && pass "a minute of idle watching: no statistics line" ||
    fail "a minute of idle watching: $lines statistics lines"
  systemctl stop "$unit"
}

# --- The mail example ------------------------------------------------------------------------
group_mail() {
  local unit=qodfilerep-mail
  # Spaces, "$" and bytes that are not UTF-8 (GBK): all must reach the mail as they are.
  local odd
  odd=$(printf '/srv/www/mail/news ${HOME} $$ \xd0\xc2\xce\xc5.php')
  timeout 60 systemctl start "$unit" || fail "mail install: start"
  infect "$odd" "$pattern_a"
  expect_cleaned "mail install: a page with a GBK name" "$odd"
  if wait_for 30 grep -sqaF "qodFileRep: cleaned" /var/mail/qodadmin; then
    pass "mail example delivered to /var/mail/qodadmin"
    LC_ALL=C grep -qaF "1 piece(s) in $odd on " /var/mail/qodadmin &&
      pass "mail names the file byte for byte" || {
      fail "the mail does not name '$odd' as it is"
      LC_ALL=C grep -a 'piece(s)' /var/mail/qodadmin | cat -v
    }
  else
    fail "mail example: nothing in /var/mail/qodadmin within 30 s"
    synced_journal -t qod-alert | tail -10
    tail -5 /var/log/exim4/mainlog /var/log/exim4/paniclog 2>/dev/null
  fi
  systemctl stop "$unit"
}

# --- Each OnCleanCommand in a cgroup of its own below the unit's (Delegate=yes) ---------------
group_cgroup() {
  local unit=qodfilerep-cgroup
  timeout 60 systemctl start "$unit" || fail "cgroup install: start"
  infect /srv/www/cgroup/a.php "$pattern_a"
  expect_cleaned "cgroup install: a page" /srv/www/cgroup/a.php
  if wait_for 20 test -s /run/qod-command-cgroup; then
    grep -Eqx "0::/system.slice/$unit.service/clean-command-[0-9]+" /run/qod-command-cgroup &&
      pass "the command ran in a cgroup of its own: $(grep '^0::' /run/qod-command-cgroup)" ||
      fail "the command's cgroup: $(grep '^0::' /run/qod-command-cgroup)"
  else
    fail "the cgroup install's command did not run"
  fi
  systemctl stop "$unit"
}

# --- Central logging: the journal uploaded, and rsyslog's JSON lines --------------------------
remote_record() {
  journalctl -D /var/log/journal/remote -t qodFileRepHelper QOD_EVENT=cleaned -o json 2>/dev/null |
    python3 -c '
import json, sys
fields = ("QOD_FILE", "QOD_DRIVE_PATH", "QOD_COUNT", "QOD_INSTALL", "QOD_SIZE_BEFORE", "QOD_SIZE_AFTER")
sys.exit(0 if any(all(f in json.loads(l) for f in fields) for l in sys.stdin) else 1)'
}
rsyslog_record() {
  [ -f /var/log/qodfilerep.json ] && python3 -c '
import json, sys
for line in open("/var/log/qodfilerep.json", encoding="utf-8", errors="replace"):
    try:
        record = json.loads(line)
    except ValueError:
        continue
    if record.get("QOD_EVENT") == "cleaned" and record.get("QOD_FILE") and record.get("QOD_COUNT"):
        sys.exit(0)
sys.exit(1)'
}
group_logging() {
  systemctl daemon-reload
  systemctl restart systemd-journal-remote.socket &&
    systemctl start systemd-journal-upload.service || fail "journal upload: units did not start"
  if out=$(rsyslogd -N1 2>&1); then
    pass "rsyslogd -N1 accepts the configuration"
  else
    fail "rsyslogd -N1: $out"
  fi
  systemctl restart rsyslog || fail "rsyslog restart"
  if wait_for 60 remote_record; then
    pass "journal-upload to journal-remote: a 'cleaned' record with its QOD_* fields"
  else
    fail "no 'cleaned' record with QOD_* fields in /var/log/journal/remote within 60 s"
    synced_journal -u systemd-journal-upload -u systemd-journal-remote | tail -15
  fi
  if wait_for 60 rsyslog_record; then
    pass "rsyslog: a 'cleaned' record as a JSON line with its QOD_* fields"
    grep -a -m 1 '"cleaned"' /var/log/qodfilerep.json | sed 's/^/      /'
  else
    fail "rsyslog: no 'cleaned' JSON line in /var/log/qodfilerep.json within 60 s"
    tail -3 /var/log/qodfilerep.json 2>/dev/null
  fi
}

# --- The journal of every Monitor: no banner, no bare CR -------------------------------------
check_console_lines() {
  synced_journal -o json -u 'qodfilerep*' |
    python3 -c '
import json, sys
bad = []
for line in sys.stdin:
    message = json.loads(line).get("MESSAGE")
    if isinstance(message, list):  # bytes that are not printable UTF-8
        message = bytes(message).decode("utf-8", "replace")
    if message is None:
        continue
    if "\r" in message or any("\u2500" <= c <= "\u257f" for c in message):
        bad.append(repr(message))
print("%d lines with CR or box drawing%s" % (len(bad), "".join("\n      " + b for b in bad[:5])))
sys.exit(1 if bad else 0)' && pass "the Monitors' journal: no CR, no box drawing" ||
    fail "the Monitors' journal has console art"
}

run_group() {  # run_group NAME: in the background, into its own log
  { echo "== $1 (from $((SECONDS - begin)) s)"; "group_$1"; echo "   $1 ended at $((SECONDS - begin)) s"; } \
    >"$results/$1.log" 2>&1 &
}

{
  echo "== setup"
  if dpkg -i "$deb" >/run/qod-install.log 2>&1; then
    pass "dpkg -i $(basename "$deb")"
  else
    fail "dpkg -i"
    cat /run/qod-install.log
  fi
  [ "$(systemctl is-enabled qodfilerep)" = disabled ] && [ "$(prop qodfilerep ActiveState)" = inactive ] &&
    pass "installed neither enabled nor started" || fail "the package enabled or started the service"
  score=$(systemd-analyze security qodfilerep.service 2>/dev/null |
          sed -n 's/.*Overall exposure level for qodfilerep.service: \([0-9.]*\).*/\1/p')
  awk -v s="$score" 'BEGIN { exit !(s != "" && s <= 2.0) }' &&
    pass "systemd-analyze security: $score" || fail "systemd-analyze security: '$score', above 2.0"
  install_guide_examples
  useradd --create-home qodadmin  # Debian's aliases send webmaster to root
  mkdir -p "$(dirname "$metrics")"
  start_hook_listener
  setup_install qodfilerep site "/usr/local/bin/qod-alert /usr/local/bin/qod-webhook" "$metrics"
  setup_install qodfilerep-idle idle
  setup_install qodfilerep-mail mail "/usr/local/bin/qod-alert /usr/local/bin/qod-mail"
  printf '#!/bin/sh\ncat /proc/self/cgroup >/run/qod-command-cgroup\n' >/usr/local/bin/qod-cgroup-probe
  chmod 755 /usr/local/bin/qod-cgroup-probe
  setup_install qodfilerep-cgroup cgroup /usr/local/bin/qod-cgroup-probe
  systemctl daemon-reload
  echo "   setup ended at $((SECONDS - begin)) s"
} >"$results/setup.log" 2>&1

run_group main
run_group refused
run_group idle
run_group mail
run_group cgroup
run_group logging
wait_groups() { for job in $(jobs -p); do [ "$job" = "${hook_listener:-}" ] || wait "$job"; done; }
wait_groups
{
  echo "== afterwards"
  check_console_lines
  echo "   all checks took $((SECONDS - begin)) s"
} >"$results/after.log" 2>&1
kill "$hook_listener" 2>/dev/null

cat "$results"/{setup,main,refused,idle,mail,cgroup,logging,after}.log >"$results/log"
failures=$(grep -c '^FAIL' "$results/log")
passes=$(grep -c '^PASS' "$results/log")
echo "$passes passed, $failures failed" >>"$results/log"
echo "$failures" >"$results/verdict"
