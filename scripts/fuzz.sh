#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (ASan and UBSan) and runs
# each: "scripts/fuzz.sh" runs a fixed number of runs with a fixed seed (the
# test command's check); "scripts/fuzz.sh SECONDS" runs a campaign of that
# many seconds per target, keeping what it finds in fuzz/found/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."
campaign=${1:-}
CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DINSTALL_FUZZ=ON \
    -DINSTALL_TESTS=OFF -DINSTALL_BENCH=OFF >/dev/null
cmake --build build-fuzz -j2
export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for target in frontend run paths cmdline answers keys plain; do
    runs_for=(frontend 20000 run 8000 paths 40000 cmdline 5000 answers 5000 keys 40000 plain 3000)
    runs=$(printf '%s\n' "${runs_for[@]}" | paste - - | awk -v t="$target" '$1==t{print $2}')
    scratch=$(mktemp -d /tmp/install-fuzz-corpus-XXXXXX)
    if [ -n "$campaign" ]; then
        mkdir -p "fuzz/found/$target"
        args=(-max_total_time="$campaign" -artifact_prefix="$PWD/fuzz/found/$target/")
    else
        args=(-runs="$runs" -seed=1 -artifact_prefix="$scratch/")
    fi
    echo "fuzz: $target ${args[0]}"
    # New inputs go to the scratch directory; the seed corpus stays as it is.
    status=0
    "build-fuzz/${target}_fuzz" "${args[@]}" -max_len=4096 -timeout=10 -close_fd_mask=3 \
        "$scratch" "$PWD/fuzz/corpus/$target" >"$scratch.log" 2>&1 || status=$?
    if [ "$status" -ne 0 ]; then
        cat "$scratch.log" >&2
        mkdir -p "fuzz/found/$target"
        cp "$scratch"/crash-* "$scratch"/leak-* "$scratch"/timeout-* "fuzz/found/$target/" 2>/dev/null || true
        echo "fuzz: $target failed; the input is in fuzz/found/$target/" >&2
        exit 1
    fi
    grep -E '^Done|#[0-9]+ +DONE' "$scratch.log" | tail -n 1
    rm -rf "$scratch" "$scratch.log"
done
