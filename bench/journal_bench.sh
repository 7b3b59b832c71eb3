#!/bin/sh
# Builds a release tree and runs the journal benchmark, on the installer
# as it ships: linked statically (the tree copy_bench.sh uses too).
# Usage: bench/journal_bench.sh [journal_bench options, e.g. --runs 5 --big-mib 1024]
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-bench"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DINSTALL_TESTS=OFF -DINSTALL_STATIC=ON >/dev/null
cmake --build "$build" -j2 --target installer journal_bench >/dev/null
exec "$build/journal_bench" --install "$build/install" "$@"
