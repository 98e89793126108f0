#!/usr/bin/env bash
# Boots Debian 12's systemd in a container (systemd-nspawn), installs the qodfilerep package
# built from a finished build there, and runs checks_in_container.sh as a unit of its own:
# the packaged unit as systemd really runs it (readiness, restarts, reload, the journal, the
# catch-up after a stop and an upgrade, the metrics file, the security score) and the alert
# and central-logging examples of docs/admin.md.
#   boot_service_container.sh <build directory> <source directory>
#
# The root file system is made by debootstrap once and kept below the build directory under a
# key of its package list; each boot writes only to a throw-away overlay (--volatile=overlay),
# and has no network but its own loopback (--private-network). Skipped (77), with the reason,
# where no container can be booted here: not root, no systemd-nspawn or debootstrap, the Debian
# archive out of reach, or a machine that refuses the boot.
set -euo pipefail
build=$(realpath "$1")
source=$(realpath "$2")
here=$(dirname "$(realpath "$0")")
mirror=${QOD_DEBIAN_MIRROR:-http://deb.debian.org/debian}

skip() {
  echo "SKIP: $*"
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "not root: booting a container needs root"
for tool in systemd-nspawn debootstrap cpack dpkg-deb; do
  command -v "$tool" >/dev/null || skip "$tool is missing (scripts/install-deps.sh installs it)"
done

cache=$build/service-container
mkdir -p "$cache"
work=$(mktemp -d "$cache/run-XXXXXX")
trap 'rm -rf --one-file-system "$work"' EXIT
started=$SECONDS

mkdir "$work/inputs" "$work/results"
if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/debs" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  echo "FAIL: cpack -G DEB"
  exit 1
fi
cp "$work"/debs/qodfilerep_*.deb "$work/inputs/"
deb=$(ls "$work"/inputs/qodfilerep_*.deb)

# Debian 12 with systemd, what the package depends on, and what the checks and the guide's
# examples use: a web hook receiver (python3), curl and jq, a mail system, the journal's
# uploader and receiver, rsyslog.
mapfile -t depends < <(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/[(|].*//; s/[[:space:]]//g')
packages=(systemd systemd-sysv dbus procps python3 curl jq exim4-daemon-light bsd-mailx
          rsyslog systemd-journal-remote "${depends[@]}")
key=$(printf '%s\n' bookworm minbase "$mirror" "${packages[@]}" | sort -u | sha256sum | cut -c1-16)
root=$cache/rootfs-$key
if [ ! -e "$root/.complete" ]; then
  for old in "$cache"/rootfs-*; do
    [ -e "$old" ] && rm -rf --one-file-system "$old"
  done
  echo "debootstrap: Debian 12 with ${packages[*]}"
  if ! debootstrap --variant=minbase --include="$(IFS=,; echo "${packages[*]}")" bookworm \
      "$root.new" "$mirror" >"$cache/debootstrap.log" 2>&1; then
    tail -5 "$cache/debootstrap.log"
    rm -rf --one-file-system "$root.new"
    if grep -Eq 'Failed getting release file|Couldn.t download|Temporary failure resolving|Could not resolve' \
        "$cache/debootstrap.log"; then
      skip "debootstrap cannot reach $mirror"
    fi
    echo "FAIL: debootstrap (log: $cache/debootstrap.log)"
    exit 1
  fi
  chroot "$root.new" apt-get clean
  touch "$root.new/.complete"
  mv "$root.new" "$root"
  echo "root file system made in $((SECONDS - started)) s"
fi

cp "$here/checks_in_container.sh" "$source/docs/admin.md" "$work/inputs/"
cat >"$work/inputs/qod-check.service" <<'UNIT'
[Unit]
Description=qodfilerep service checks
After=multi-user.target
[Service]
Type=oneshot
ExecStart=/bin/bash /qod-inputs/checks_in_container.sh
ExecStopPost=/bin/systemctl poweroff --no-block
UNIT

booted=$SECONDS
set +e
timeout 900 systemd-nspawn --directory="$root" --volatile=overlay --private-network \
  --register=no --keep-unit --console=passive \
  --bind="$work/results:/qod-results" --bind-ro="$work/inputs:/qod-inputs" \
  --bind-ro="$work/inputs/qod-check.service:/etc/systemd/system/qod-check.service" \
  --boot systemd.wants=qod-check.service </dev/null >"$work/console.log" 2>&1
nspawn=$?
set -e
# The last run's logs stay for a look: the console, and each group's log.
rm -rf "$cache/last"
mkdir "$cache/last"
cp -r "$work/results/." "$work/console.log" "$cache/last/"

if [ ! -e "$work/results/started" ]; then
  tail -20 "$work/console.log"
  skip "the container did not boot (systemd-nspawn exit $nspawn)"
fi
if [ ! -e "$work/results/verdict" ]; then
  cat "$work"/results/*.log 2>/dev/null || true
  tail -30 "$work/console.log"
  echo "FAIL: the checks did not finish (systemd-nspawn exit $nspawn)"
  exit 1
fi
cat "$work/results/log"
echo "boot and checks: $((SECONDS - booted)) s, in all $((SECONDS - started)) s"
[ "$(cat "$work/results/verdict")" = 0 ]
