#!/usr/bin/env bash
# Refreshes docs/screenshot.png: the main window with a sample model loaded.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build"
"$ROOT/scripts/setup.sh" "$BUILD"
mkdir -p "$ROOT/docs"
MODEL="${1:-$ROOT/samples/mushroom.stl}"
xvfb-run -a -s "-screen 0 1280x1024x24" "$BUILD/tools/screenshot" "$MODEL" "$ROOT/docs/screenshot.png"
echo "wrote docs/screenshot.png"
