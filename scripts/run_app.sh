#!/usr/bin/env bash
# Installs what is missing, builds, and starts ZELT in ./run (which holds the
# profiles, the model folder and the manual). Without a display it runs under
# Xvfb on :99; look at it with `DISPLAY=:99 xwd -root | convert xwd:- shot.png`
# or `x11vnc -display :99`.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build"
ZELT_TARGETS="ZELT zelt_engine manual" "$ROOT/scripts/setup.sh" "$BUILD"

RUN="$ROOT/run"
mkdir -p "$RUN/profile" "$RUN/model"
cp -n "$ROOT"/resources/profiles/* "$RUN/profile/" 2>/dev/null || true
cp "$BUILD/ZELT manual.pdf" "$RUN/" 2>/dev/null || true
export PATH="$BUILD/tools:$PATH"
cd "$RUN"
if [ -z "${DISPLAY:-}" ]; then
    echo "No display: starting ZELT under Xvfb on :99 (DISPLAY=:99 to look at it)."
    Xvfb :99 -screen 0 1280x1024x24 >/dev/null 2>&1 &
    XVFB=$!
    trap 'kill $XVFB 2>/dev/null || true' EXIT
    sleep 1
    DISPLAY=:99 "$BUILD/ZELT"
else
    exec "$BUILD/ZELT"
fi
