#!/usr/bin/env bash
#   ./test.sh          the full run (what CI runs)
#   ./test.sh quick    the developer's loop: the plain build and every test not labelled "slow",
#                      each soak test for QOD_SOAK_ROUNDS rounds (4 unless set)
# The full run builds and runs every test, fastest verdict first:
#   1. the plain build (warnings are errors) and all its tests, every soak test for all its rounds
#      (unless QOD_SOAK_ROUNDS is set);
#   2. AddressSanitizer + UndefinedBehaviorSanitizer over all tests but the slow ones;
#   3. ThreadSanitizer over the tests that start threads (label "threads") but the slow ones and
#      those that stream gigabytes (label "bulk"), building only the binaries whose tests carry
#      labels (target labelled_tests) and what they run. Both sanitizer stages run each soak test
#      for QOD_SOAK_ROUNDS rounds (4 unless set);
#   4. the fuzz targets (clang, libFuzzer, AddressSanitizer + UBSan): each replays its committed
#      seeds and regression cases, then fuzzes for QOD_FUZZ_SECONDS (30 unless set);
#   5. the Windows build (MinGW-w64, warnings are errors) and its tests under Wine: unit tests,
#      the programs' imports, both programs end to end. Skipped, with a line saying so, on a
#      machine without MinGW-w64 or Wine.
# Each stage stops the run at its first failure. The last lines are CTest's summary of stage 5.
set -euo pipefail
cd "$(dirname "$0")"
mode=${1:-full}
case "$mode" in
  full|quick) ;;
  *) echo "usage: ./test.sh [quick]" >&2; exit 2 ;;
esac
./scripts/install-deps.sh

jobs=$(./scripts/usable-cores.sh)
# Most end-to-end tests wait on the Monitor's own real timings (quiet period, 6-second pass),
# not on the processor, so more of them run side by side than there are cores.
test_jobs=$((jobs * 2))
# A few rounds of each soak test where the whole run is not wanted (tests/support/soak_rounds.h).
few_rounds=${QOD_SOAK_ROUNDS:-4}

stage() { printf '\n==== %s ====\n' "$*"; }

stage "plain build"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQOD_WERROR=ON >/dev/null
cmake --build build -j"$jobs"
if [ "$mode" = quick ]; then
  (cd build && QOD_SOAK_ROUNDS=$few_rounds ctest --output-on-failure -j"$test_jobs" -LE slow)
  exit 0
fi
(cd build && ctest --output-on-failure -j"$test_jobs")

stage "AddressSanitizer + UndefinedBehaviorSanitizer"
sanitizer_flags=(-DCMAKE_BUILD_TYPE=Debug -DQOD_WERROR=ON)
cmake -S . -B build-asan "${sanitizer_flags[@]}" -DQOD_SANITIZE=ON >/dev/null
cmake --build build-asan -j"$jobs"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 QOD_SOAK_ROUNDS=$few_rounds \
  ctest --output-on-failure -j"$test_jobs" -LE slow)

stage "ThreadSanitizer"
cmake -S . -B build-tsan "${sanitizer_flags[@]}" -DQOD_TSAN=ON >/dev/null
cmake --build build-tsan -j"$jobs" --target labelled_tests
(cd build-tsan && TSAN_OPTIONS=halt_on_error=1 QOD_SOAK_ROUNDS=$few_rounds \
  ctest --output-on-failure -j"$test_jobs" -L threads -LE 'slow|bulk')

stage "fuzz targets"
fuzz_seconds=${QOD_FUZZ_SECONDS:-30}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DQOD_FUZZ=ON -DQOD_HARDENING=OFF \
  -DQOD_FUZZ_SECONDS="$fuzz_seconds" >/dev/null
cmake --build build-fuzz -j"$jobs"
(cd build-fuzz && ctest --output-on-failure -j"$jobs" -L fuzz)

stage "Windows build (MinGW-w64) under Wine"
if command -v x86_64-w64-mingw32-g++-posix >/dev/null && [ -x /usr/lib/wine/wine64 ]; then
  cmake --toolchain cmake/mingw-w64-x86_64.cmake -S . -B build-win -DQOD_WERROR=ON >/dev/null
  cmake --build build-win -j"$jobs"
  (cd build-win && ctest --output-on-failure -j"$jobs" -L wine)
else
  echo "skipped: the Windows build needs g++-mingw-w64-x86-64-posix and wine64 (scripts/install-deps.sh)"
fi
