#!/usr/bin/env bash
# Builds both programs, lays out the demo install in demo/ and starts the Monitor on it.
#   ./run.sh          the Monitor (console); stop it with Running=0 in demo/qodFileRepHelper.ini
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
./scripts/make-demo.sh build
cd demo
# As soon as the Monitor watches, an "attacker" writes an infected page into the site.
(
  for _ in $(seq 1 100); do
    grep -q 'Running=1' qodFileRepHelper.ini 2>/dev/null && break
    sleep 0.2
  done
  cp infected-today.php drive-c/www/news/today.php
) &
exec ./qodFileRepHelper /FileRep
