#!/usr/bin/env bash
# Builds the installer and runs every test, then the same suite under
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/deps.sh
jobs=2
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DINSTALL_TESTS=ON -DINSTALL_WERROR=ON >/dev/null
cmake --build build -j"$jobs"
(cd build && ctest --output-on-failure -j"$jobs")
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DINSTALL_SANITIZE=ON -DINSTALL_TESTS=ON \
    -DINSTALL_BENCH=OFF -DINSTALL_WERROR=ON >/dev/null
cmake --build build-asan -j"$jobs"
(cd build-asan && UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j"$jobs")
bash scripts/fuzz.sh
