#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) in ./build-fuzz and
# runs each for the given time; any input that crashed, leaked, ran out of
# memory or timed out is copied to tests/fuzz/regressions/<target>/, where
# tst_fuzzregressions replays it in every normal test run.
#   scripts/fuzz.sh [seconds] [target...]
#   targets: stlloader framedecoder enginechunk enginefiles platemanifest gcodereader
#            threemf obj ply off amf step readerreply (default: all)
# FUZZ_JOBS=2 runs two targets at once (the default is one at a time).
# Each target runs in libFuzzer's fork mode, so one known fault does not end
# the run; at most FUZZ_KEEP (5) of the smallest findings per run are kept.
set -uo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build-fuzz"
SECONDS_EACH="${1:-60}"
shift || true
TARGETS=("$@")
[ ${#TARGETS[@]} -eq 0 ] && TARGETS=(stlloader framedecoder enginechunk enginefiles platemanifest gcodereader
                                      threemf obj ply off amf step readerreply)
JOBS="${FUZZ_JOBS:-1}"

if [ ! -f "$BUILD/build.ninja" ]; then
    CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD" -G Ninja -DZELT_FUZZ=ON -DZELT_BENCH=OFF \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo || exit 1
fi
cmake --build "$BUILD" --target $(printf 'fuzz_%s ' "${TARGETS[@]}") -- -j2 || exit 1

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:allocator_may_return_null=1:fast_unwind_on_malloc=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# Leaks of the libraries we use, not ours (each with its reason).
export LSAN_OPTIONS="suppressions=$ROOT/tools/fuzz/lsan.supp"
export QT_QPA_PLATFORM=offscreen

run_one() {
    local target="$1"
    local work="$BUILD/fuzz-run/$target"
    local regress="$ROOT/tests/fuzz/regressions/$target"
    mkdir -p "$work/corpus" "$work/artifacts"
    rm -f "$work"/artifacts/*
    local dict=()
    [ -f "$ROOT/tools/fuzz/$target.dict" ] && dict=(-dict="$ROOT/tools/fuzz/$target.dict")
    # The committed seeds stay as they are; new finds go to the work corpus.
    "$BUILD/fuzz/fuzz_$target" "$work/corpus" "$ROOT/tools/fuzz/corpus/$target" \
        -fork=1 -ignore_crashes=1 -ignore_ooms=1 -ignore_timeouts=1 \
        -rss_limit_mb=512 -max_total_time="$SECONDS_EACH" -timeout=10 \
        -print_final_stats=1 -artifact_prefix="$work/artifacts/" "${dict[@]}" \
        >"$work/log.txt" 2>&1
    local rc=$?
    local found=0
    local f
    for f in $(ls -S -r "$work"/artifacts/crash-* "$work"/artifacts/leak-* "$work"/artifacts/oom-* \
                        "$work"/artifacts/timeout-* "$work"/artifacts/slow-unit-* 2>/dev/null \
               | head -n "${FUZZ_KEEP:-5}"); do
        mkdir -p "$regress"
        cp -n "$f" "$regress/"
        found=$((found + 1))
    done
    local total
    total="$(ls "$work"/artifacts 2>/dev/null | wc -l)"
    # Fork mode's last progress line: total executions, coverage, findings.
    local last
    last="$(grep -E '^#[0-9]+: cov:' "$work/log.txt" | tail -1)"
    echo "$target: exit $rc; $last; findings: $total, copied: $found (log: $work/log.txt)"
    [ $rc -eq 0 ] && [ $found -eq 0 ]
}

status=0
running=0
for t in "${TARGETS[@]}"; do
    run_one "$t" &
    running=$((running + 1))
    if [ "$running" -ge "$JOBS" ]; then
        wait -n || status=1
        running=$((running - 1))
    fi
done
while [ "$running" -gt 0 ]; do
    wait -n || status=1
    running=$((running - 1))
done
exit $status
