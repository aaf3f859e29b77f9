#!/usr/bin/env bash
# Installs what is missing, builds, and starts ZELT in ./run (which holds the
# profiles, the model folder and the manual). Without a display it runs under
# Xvfb on a free display number, which the script prints.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build"
ZELT_TARGETS="ZELT zelt_engine manual" "$ROOT/scripts/setup.sh" "$BUILD"

RUN="$ROOT/run"
mkdir -p "$RUN/profile" "$RUN/model"
cp -n "$ROOT"/resources/profiles/* "$RUN/profile/" 2>/dev/null || true
cp "$BUILD/ZELT manual.pdf" "$BUILD/ZELT manual_en.pdf" "$RUN/" 2>/dev/null || true
export PATH="$BUILD/tools:$PATH"
cd "$RUN"
if [ -z "${DISPLAY:-}" ]; then
    n=99
    while [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
    echo "No display: starting ZELT under Xvfb on :$n."
    echo "Look at it with: DISPLAY=:$n xwd -root -silent > zelt.xwd  (apt-get install x11-apps), or x11vnc -display :$n and a VNC viewer"
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    XVFB=$!
    trap 'kill $XVFB 2>/dev/null || true' EXIT
    for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
    DISPLAY=":$n" "$BUILD/ZELT"
else
    exec "$BUILD/ZELT"
fi
