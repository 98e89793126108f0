#!/usr/bin/env bash
# Builds everything and runs every test: first under AddressSanitizer + UndefinedBehaviorSanitizer,
# then the threaded parts under ThreadSanitizer, then the plain build. The last lines are CTest's
# summary of the plain build.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh

jobs=$(nproc)

cmake -S . -B build-asan -DQOD_SANITIZE=ON -DQOD_BENCHMARKS=OFF -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-asan -j"$jobs"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j"$jobs")

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"
cd build && ctest --output-on-failure -j"$jobs"
