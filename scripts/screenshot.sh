#!/usr/bin/env bash
# Refreshes docs/screenshot.png: the main window with a plate of sample
# models (the first opened, the others added, the plate arranged), and
# docs/preview.png: the G-code preview of that plate sliced by the engine.
#   bash scripts/screenshot.sh [model...]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build"
"$ROOT/scripts/setup.sh" "$BUILD"
mkdir -p "$ROOT/docs"
if [ "$#" -gt 0 ]; then
    MODELS=("$@")
else
    MODELS=("$ROOT/samples/mushroom.stl" "$ROOT/samples/torus.stl"
            "$ROOT/samples/calibration_cube_20mm.stl")
fi
for i in "${!MODELS[@]}"; do MODELS[$i]="$(realpath "${MODELS[$i]}")"; done
xvfb-run -a -s "-screen 0 1280x1024x24" "$BUILD/tools/screenshot" "$ROOT/docs/screenshot.png" \
    "${MODELS[@]}"
echo "wrote docs/screenshot.png"

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/profile"
cp "$ROOT/resources/profiles/Normal  Quality" "$WORK/profile/"
# The same plate sliced in one G-code file, as the window's Slice does.
(cd "$WORK" && PATH="$BUILD/tools:$PATH" "$BUILD/tools/zelt-slice" --plate \
    --layer-height 200 --infill-spacing 2000 "${MODELS[@]}" -o "$WORK/plate.gcode" >/dev/null)
xvfb-run -a -s "-screen 0 1280x1024x24" "$BUILD/tools/screenshot" "$ROOT/docs/preview.png" \
    "${MODELS[@]}" --gcode "$WORK/plate.gcode"
echo "wrote docs/preview.png"
