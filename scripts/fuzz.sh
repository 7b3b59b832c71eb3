#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (ASan and UBSan) and runs
# each: "scripts/fuzz.sh" runs a fixed number of runs with a fixed seed (the
# test command's check); "scripts/fuzz.sh SECONDS" runs a campaign of that
# many seconds per target, keeping what it finds in fuzz/found/<target>/.
# With FUZZ_BUILD=DIR it runs the targets already built in DIR (the test
# command's sanitizer tree) instead of building build-fuzz. Two targets run
# at a time, one per core.
set -euo pipefail
cd "$(dirname "$0")/.."

# One target: new inputs go to a scratch directory, so the seed corpus stays
# as it is; an input that fails is kept in fuzz/found/<target>/.
fuzz_one() {
    local target=$1 runs=$2 scratch status=0
    scratch=$(mktemp -d /tmp/install-fuzz-corpus-XXXXXX)
    local args=(-runs="$runs" -seed=1 -artifact_prefix="$scratch/")
    if [ -n "$FUZZ_CAMPAIGN" ]; then
        mkdir -p "fuzz/found/$target"
        args=(-max_total_time="$FUZZ_CAMPAIGN" -artifact_prefix="$PWD/fuzz/found/$target/")
    fi
    "$FUZZ_BUILD_DIR/${target}_fuzz" "${args[@]}" -max_len=4096 -timeout=10 -close_fd_mask=3 \
        "$scratch" "$PWD/fuzz/corpus/$target" >"$scratch.log" 2>&1 || status=$?
    if [ "$status" -ne 0 ]; then
        cat "$scratch.log" >&2
        mkdir -p "fuzz/found/$target"
        cp "$scratch"/crash-* "$scratch"/leak-* "$scratch"/timeout-* "fuzz/found/$target/" 2>/dev/null || true
        echo "fuzz: $target failed; the input is in fuzz/found/$target/" >&2
        rm -rf "$scratch" "$scratch.log"
        return 1
    fi
    echo "fuzz: $target ${args[0]}: $(grep -E '^Done|#[0-9]+ +DONE' "$scratch.log" | tail -n 1)"
    rm -rf "$scratch" "$scratch.log"
}

if [ "${1:-}" = --one ]; then
    fuzz_one "$2" "$3"
    exit
fi

export FUZZ_CAMPAIGN=${1:-}
export FUZZ_BUILD_DIR=${FUZZ_BUILD:-build-fuzz}
if [ -z "${FUZZ_BUILD:-}" ]; then
    cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DINSTALL_FUZZ=ON \
        -DINSTALL_TESTS=OFF -DINSTALL_BENCH=OFF >/dev/null
    cmake --build build-fuzz -j2
fi
export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Target and runs, the longest first so that the two lanes end together.
# run stops at 4000: its coverage is then within a tenth of 8000 runs',
# past which it dwells on forms that check a value referring to itself at
# every key, at many times the cost.
printf '%s\n' "paths 40000" "frontend 20000" "answers 5000" "run 4000" "keys 40000" "cmdline 5000" "plain 3000" "manifest 20000" "payload 20000" "minisign 20000" |
    xargs -P 2 -L 1 bash "$PWD/scripts/fuzz.sh" --one
