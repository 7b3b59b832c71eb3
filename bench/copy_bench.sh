#!/bin/sh
# Builds a release tree and runs the copy benchmark beside cp, on the
# installer as it ships: linked statically.
# Usage: bench/copy_bench.sh [copy_bench options, e.g. --runs 5 --big-mib 1024]
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-bench"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DINSTALL_TESTS=OFF -DINSTALL_STATIC=ON >/dev/null
cmake --build "$build" -j2 --target installer copy_bench >/dev/null
exec "$build/copy_bench" --install "$build/install" "$@"
