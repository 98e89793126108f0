#!/usr/bin/env bash
# Builds both programs, lays out the demo install in demo/ and starts one of them on it.
#   ./run.sh          the Monitor (console); Ctrl+C (or Running=0 in demo/qodFileRepHelper.ini)
#                     stops it, and one key then closes it
#   ./run.sh panel    the Control panel; its Start button launches the Monitor, whose console
#                     then shares this terminal
# QOD_BUILD_DIR and QOD_DEMO_DIR put the build and the demo elsewhere (the demo's own test).
set -euo pipefail
cd "$(dirname "$0")"
what=${1:-monitor}
case "$what" in
  monitor|panel) ;;
  *) echo "usage: ./run.sh [panel]" >&2; exit 2 ;;
esac
build=${QOD_BUILD_DIR:-build}
demo=${QOD_DEMO_DIR:-demo}

./scripts/install-deps.sh
# An existing build keeps its own type and options; cmake --build reconfigures it when needed.
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j"$(./scripts/usable-cores.sh)" --target qodFileRepHelper qodFileRepGui
./scripts/make-demo.sh "$build" "$demo"
cd "$demo"

if [ "$what" = panel ]; then
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    # No desktop here: Qt serves the dialog over VNC instead.
    export QT_QPA_PLATFORM=vnc:port=5900
    echo "no display: connect a VNC viewer to $(hostname):5900 to see the Control panel"
  fi
  exec ./qodFileRepGui
fi

# As soon as the Monitor watches, an "attacker" writes an infected page into the site.
(
  for _ in $(seq 1 100); do
    grep -q 'Running=1' qodFileRepHelper.ini 2>/dev/null && break
    sleep 0.2
  done
  cp infected-today.php drive-c/www/news/today.php
) &
exec ./qodFileRepHelper /FileRep
