#!/usr/bin/env bash
# Builds the installer and runs every test (g++), then the same suite under
# AddressSanitizer and UndefinedBehaviorSanitizer (clang), then the fuzz
# targets, which that sanitizer tree builds alongside the tests.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/deps.sh test
jobs=2
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DINSTALL_TESTS=ON -DINSTALL_WERROR=ON >/dev/null
cmake --build build -j"$jobs"
(cd build && ctest --output-on-failure -j"$jobs")
cmake -S . -B build-asan -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug -DINSTALL_SANITIZE=ON \
    -DINSTALL_FUZZ=ON -DINSTALL_TESTS=ON -DINSTALL_BENCH=OFF -DINSTALL_WERROR=ON >/dev/null
cmake --build build-asan -j"$jobs"
(cd build-asan && UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j"$jobs")
FUZZ_BUILD=build-asan bash scripts/fuzz.sh
