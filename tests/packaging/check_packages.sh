#!/usr/bin/env bash
# Builds both Debian packages from a finished build into a temporary directory and checks them:
# their files, that the Monitor's package needs no Qt, the maintainer scripts, the unit, the
# manual pages, the packaged Monitor itself and lintian's verdict. A check whose tool this machine lacks is skipped with a message;
# without cpack or dpkg-deb the whole test is skipped (exit 77).
#   check_packages.sh <build directory>
set -euo pipefail
build=$(realpath "$1")

for tool in cpack dpkg-deb; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is missing"
    exit 77
  fi
done

work=$(mktemp -d /tmp/qod-packages-XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
skip() { echo "SKIP: $*"; }

if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  echo "FAIL: cpack -G DEB"
  exit 1
fi

monitor=("$work"/qodfilerep_*.deb)
panel=("$work"/qodfilerep-panel_*.deb)
[ ${#monitor[@]} -eq 1 ] && [ -f "${monitor[0]}" ] || { ls "$work"; echo "FAIL: no qodfilerep package"; exit 1; }
[ ${#panel[@]} -eq 1 ] && [ -f "${panel[0]}" ] || { ls "$work"; echo "FAIL: no qodfilerep-panel package"; exit 1; }
monitor=${monitor[0]}
panel=${panel[0]}
echo "built $(basename "$monitor") and $(basename "$panel")"

# Every file of a package, as "mode owner/group path" (directories left out), sorted.
files_of() {
  dpkg-deb -c "$1" | awk '$1 !~ /^d/ { print $1, $2, $6 }' | sort
}
expect_files() {
  local package=$1 expected=$2 actual
  actual=$(files_of "$package")
  if [ "$actual" != "$expected" ]; then
    fail "$(basename "$package") holds other files than expected"
    diff <(echo "$expected") <(echo "$actual") || true
  fi
}
expect_files "$monitor" "$(sort <<'LIST'
-rw-r--r-- root/root ./lib/systemd/system/qodfilerep.service
-rw-r--r-- root/root ./opt/qodfilerep/drives.ini.example
-rw-r--r-- root/root ./usr/share/man/man8/qodFileRepHelper.8.gz
-rwxr-xr-x root/root ./opt/qodfilerep/qodFileRepHelper
LIST
)"
expect_files "$panel" "$(sort <<'LIST'
-rw-r--r-- root/root ./usr/share/applications/qodfilerep-panel.desktop
-rw-r--r-- root/root ./usr/share/icons/hicolor/scalable/apps/qodfilerep-panel.svg
-rw-r--r-- root/root ./usr/share/man/man1/qodFileRepGui.1.gz
-rwxr-xr-x root/root ./opt/qodfilerep/qodFileRepGui
LIST
)"

# Control fields.
field() { dpkg-deb -f "$1" "$2"; }
[ "$(field "$monitor" Package)" = qodfilerep ] || fail "monitor package name"
[ "$(field "$panel" Package)" = qodfilerep-panel ] || fail "panel package name"
monitor_depends=$(field "$monitor" Depends)
echo "qodfilerep Depends: $monitor_depends"
echo "qodfilerep-panel Depends: $(field "$panel" Depends)"
grep -q 'libc6' <<<"$monitor_depends" || fail "qodfilerep does not depend on libc6 (no shlibdeps?)"
if grep -qi 'qt' <<<"$monitor_depends"; then fail "qodfilerep depends on Qt"; fi
# A Monitor built with Hyperscan (the default) needs its runtime library, found by shlibdeps.
if dpkg-deb --fsys-tarfile "$monitor" | tar -xOf - ./opt/qodfilerep/qodFileRepHelper |
    grep -qa 'libhs\.so'; then
  grep -q 'libhyperscan5' <<<"$monitor_depends" || fail "qodfilerep lacks libhyperscan5"
fi
version=$(field "$monitor" Version)
grep -q "qodfilerep (= $version)" <<<"$(field "$panel" Depends)" ||
  fail "qodfilerep-panel does not depend on qodfilerep (= $version)"
grep -q 'libqt6widgets6' <<<"$(field "$panel" Depends)" || fail "qodfilerep-panel lacks its Qt libraries"

# Maintainer scripts: systemd reloads, nothing is enabled or started, nothing is a conffile.
control="$work/control"
dpkg-deb -e "$monitor" "$control"
for script in postinst prerm postrm; do
  [ -x "$control/$script" ] || fail "qodfilerep has no executable $script"
done
grep -q 'daemon-reload' "$control/postinst" || fail "postinst does not reload systemd"
grep -q 'daemon-reload' "$control/postrm" || fail "postrm does not reload systemd"
if grep -Eq 'systemctl( +-[a-z-]+)* +(enable|reenable|start)( |$)|--now' "$control/postinst"; then
  fail "postinst enables or starts the service"
fi
for package in "$monitor" "$panel"; do
  if dpkg-deb -I "$package" conffiles >/dev/null 2>&1; then
    fail "$(basename "$package") ships conffiles"
  fi
done

root="$work/root"
dpkg-deb -x "$monitor" "$root"
dpkg-deb -x "$panel" "$root"

# The packaged Monitor runs and says what it is.
version_line=$("$root/opt/qodfilerep/qodFileRepHelper" --version) || fail "packaged Monitor --version"
echo "packaged Monitor: $version_line"
[[ "$version_line" == "qodFileRepHelper $version ("*")" ]] || fail "packaged Monitor prints '$version_line'"

# The unit as packaged, with /opt/qodfilerep moved onto the unpacked tree so that its program
# is there; Documentation= is looked up among the packaged manual pages.
if command -v systemd-analyze >/dev/null; then
  mkdir "$work/unit"
  sed "s#/opt/qodfilerep#$root/opt/qodfilerep#g" "$root/lib/systemd/system/qodfilerep.service" \
    >"$work/unit/qodfilerep.service"
  # Warnings about the host's own units are not ours to fail on.
  if ! out=$(MANPATH="$root/usr/share/man" systemd-analyze verify \
                 "$work/unit/qodfilerep.service" 2>&1) || grep -q qodfilerep <<<"$out"; then
    echo "$out"
    fail "systemd-analyze verify"
  fi
else
  skip "systemd-analyze is missing: unit not verified"
fi

# Manual pages: no warning from man or groff, at the width lintian uses.
for page in usr/share/man/man8/qodFileRepHelper.8.gz usr/share/man/man1/qodFileRepGui.1.gz; do
  if command -v man >/dev/null; then
    out=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$root/$page" 2>&1 >/dev/null) || true
    [ -z "$out" ] || { echo "$out"; fail "man --warnings on $page"; }
  else
    skip "man is missing: $page not checked by man"
  fi
  if command -v groff >/dev/null; then
    out=$(zcat "$root/$page" | groff -ww -k -man -Tutf8 -z 2>&1) || true
    [ -z "$out" ] || { echo "$out"; fail "groff -ww on $page"; }
  else
    skip "groff is missing: $page not checked by groff"
  fi
done

# lintian: nothing beyond what installing under /opt and the unset maintainer and licence
# explain.
if command -v lintian >/dev/null; then
  allowed='^(dir-or-file-in-opt|no-copyright-file|no-changelog|bogus-mail-host|root-in-contact)$'
  report=$(lintian "$monitor" "$panel" 2>&1) || true  # it exits 1 on the tags allowed below
  tags=$(awk '/^[EW]: / { print $3 }' <<<"$report" | sort -u)
  unexpected=$(grep -Ev "$allowed" <<<"$tags" || true)
  if [ -n "$unexpected" ]; then
    grep -E "^[EW]: " <<<"$report" || true
    fail "lintian reports: $(echo $unexpected)"
  fi
else
  skip "lintian is missing: packages not linted"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "packages are as expected"
