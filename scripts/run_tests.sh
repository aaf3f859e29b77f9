#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite under Xvfb.
#   scripts/run_tests.sh           normal build in ./build, then the same suite
#                                  built with ASan + UBSan and -Werror in ./build-asan
#   scripts/run_tests.sh --quick   the normal build only
# Both build, install and run the Debian package (scripts/package_test.sh).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

run_suite() {
    local build="$1"; shift
    "$ROOT/scripts/setup.sh" "$build" "$@"
    (cd "$build" && xvfb-run -a -s "-screen 0 1280x1024x24" \
        ctest --output-on-failure --timeout 600 -j2)
}

bash "$ROOT/scripts/check_format.sh"
run_suite "$ROOT/build"
"$ROOT/scripts/package_test.sh" "$ROOT/build"
if [ "${1:-}" != "--quick" ]; then
    export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
    run_suite "$ROOT/build-asan" -DZELT_SANITIZE=ON -DZELT_WERROR=ON -DZELT_BENCH=OFF \
        -DCMAKE_BUILD_TYPE=Debug
fi
