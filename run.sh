#!/usr/bin/env bash
# Builds both programs, lays out the demo install in demo/ and starts the Monitor on it.
#   ./run.sh          the Monitor (console)
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
./scripts/make-demo.sh build
cd demo
exec ./qodFileRepHelper /FileRep
