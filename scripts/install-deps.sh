#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need and this machine lacks.
set -euo pipefail

packages=(
  g++ cmake make pkg-config
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  python3 util-linux coreutils
  inotify-tools
  qt6-base-dev qt6-qpa-plugins fonts-noto-cjk xdg-utils
  fonts-arphic-uming         # the dialog's Song face with SimSun's metrics
  qt6-translations-l10n      # Qt's own dialogs and menus in Chinese
  git                        # the source revision --version prints
  dpkg-dev file lintian      # the Debian packages: dpkg-shlibdeps, ELF detection, their check
  systemd man-db groff-base  # systemd-analyze verify on the unit, warnings of the manual pages
  libsystemd-dev             # journal records (sd_journal_send)
  libvectorscan-dev          # the prefilter that finds clean files fast (QOD_VECTORSCAN, default on)
  acl attr                   # setfacl, setfattr: the tests of metadata kept across a rewrite
  g++-mingw-w64-x86-64-posix # the Windows build (posix threads for std::thread; windres with it)
  wine64                     # runs the Windows build's tests (/usr/lib/wine/wine64)
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
