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
  systemd-container debootstrap  # the packaged unit booted in Debian 12's systemd (tests/service)
  libsystemd-dev             # journal records (sd_journal_send)
  libhyperscan-dev           # the prefilter that finds clean files fast (QOD_HYPERSCAN, default on)
  clang libclang-rt-14-dev   # the fuzz targets (libFuzzer with AddressSanitizer and UBSan)
  acl attr                   # setfacl, setfattr: the tests of metadata kept across a rewrite
  g++-mingw-w64-x86-64-posix # the Windows build (posix threads for std::thread; windres with it)
  wine64                     # runs the Windows build's tests (/usr/lib/wine/wine64)
)

# Vectorscan 5.4.9, which Hyperscan replaces (the two conflict), misses patterns on processors
# with AVX-512; a machine that has it gets Hyperscan in its place.
replaced=(libvectorscan-dev libvectorscan5)

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
for p in "${replaced[@]}"; do
  installed "$p" && missing+=("$p-")
done

echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
