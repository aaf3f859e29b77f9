#!/usr/bin/env bash
# Builds the flash worker and firmware panel tests with ThreadSanitizer in
# ./build-tsan and runs them. Qt's own libraries are not instrumented, so
# tests/tsan.supp may name reports that lie wholly inside Qt; a report that
# touches the project's own code fails the run (halt_on_error).
#   scripts/tsan.sh [ctest -R regex]   (default: the flash and firmware tests)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build-tsan"
PATTERN="${1:-tst_flash|tst_firmware}"

if [ ! -f "$BUILD/build.ninja" ]; then
    cmake -S "$ROOT" -B "$BUILD" -G Ninja -DZELT_TSAN=ON -DZELT_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug \
        -DZELT_CURA_DEFINITIONS="$ROOT/.deps/cura-definitions"
fi
targets=$(cd "$BUILD" && ctest -N -R "$PATTERN" | sed -n 's/^ *Test *#[0-9]*: *//p')
[ -n "$targets" ] || { echo "no test matches $PATTERN" >&2; exit 1; }
extra=""
grep -q '^build tools/loadersim' "$BUILD/build.ninja" 2>/dev/null && extra=loadersim
cmake --build "$BUILD" --target $targets $extra -- -j2

# Interceptors called from Qt, glib and the other uninstrumented libraries
# report nothing; their own synchronisation is invisible to TSan.
export TSAN_OPTIONS="suppressions=$ROOT/tests/tsan.supp halt_on_error=1 ignore_noninstrumented_modules=1 second_deadlock_stack=1 history_size=4 ${TSAN_EXTRA:-}"
cd "$BUILD"
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -R "$PATTERN" --timeout 600 -j1
