#!/usr/bin/env bash
# Refreshes docs/screenshot.png: the main window with a sample model loaded,
# and docs/preview.png: the G-code preview of that model sliced by the engine.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build"
"$ROOT/scripts/setup.sh" "$BUILD"
mkdir -p "$ROOT/docs"
MODEL="${1:-$ROOT/samples/mushroom.stl}"
xvfb-run -a -s "-screen 0 1280x1024x24" "$BUILD/tools/screenshot" "$MODEL" "$ROOT/docs/screenshot.png"
echo "wrote docs/screenshot.png"

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/profile" "$WORK/model"
cp "$ROOT/resources/profiles/Normal  Quality" "$WORK/profile/"
cp "$MODEL" "$WORK/model/temp.stl"
(cd "$WORK" && "$BUILD/tools/CuraEngine_ZELT.exe" -v -c "./profile/Normal  Quality" \
    -s posx=145000 -s posy=115000 -s objectSink=0 -s enableRaft=0 -s enableSupport=0 \
    -s temperature=210 -s layerThickness=200 -s infillLineSpacing=2000 \
    -o "$WORK/model.gcode" ./model/temp.stl 2>/dev/null)
xvfb-run -a -s "-screen 0 1280x1024x24" "$BUILD/tools/screenshot" "$MODEL" "$ROOT/docs/preview.png" \
    "$WORK/model.gcode"
echo "wrote docs/preview.png"
