#!/usr/bin/env bash
# Builds everything and runs every test three times: under AddressSanitizer +
# UndefinedBehaviorSanitizer, under ThreadSanitizer, then in the plain build. The last lines are
# CTest's summary of the plain build. The 30-second exit countdown is timed in the plain build only.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh

jobs=$(nproc)

cmake -S . -B build-asan -DQOD_SANITIZE=ON -DQOD_BENCHMARKS=OFF -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-asan -j"$jobs"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j"$jobs" -E Countdown)

cmake -S . -B build-tsan -DQOD_TSAN=ON -DQOD_BENCHMARKS=OFF -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-tsan -j"$jobs"
# The Qt view's tests are left out here (label "qt"): see tests/CMakeLists.txt.
(cd build-tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j"$jobs" -E Countdown -LE qt)

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"
cd build && ctest --output-on-failure -j"$jobs"
