#!/usr/bin/env bash
# Installs what is missing (Debian 12, as root), fetches the engine's printer
# definitions and builds. Idempotent; fast when nothing is missing.
#   scripts/setup.sh [build-dir] [extra cmake args...]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build}"
shift || true

PACKAGES=(cmake g++ ninja-build pkg-config qtbase5-dev libqt5opengl5-dev libqt5serialport5-dev
          qttools5-dev-tools qttools5-dev xvfb xauth libgl1-mesa-dri fonts-dejavu-core fonts-wqy-microhei socat
          cura-engine libadmesh-dev libglu1-mesa-dev libmeshoptimizer-dev lib3mf-dev libassimp-dev libfast-float-dev hyperfine clang libclang-rt-14-dev clang-format dpkg-dev
          qttranslations5-l10n lintian twm
          libocct-data-exchange-dev libocct-modeling-algorithms-dev libocct-modeling-data-dev libocct-foundation-dev)
SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
missing=()
for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The engine needs the printer definitions of Debian's cura package; take
# only those two files instead of installing its GUI and Python stack.
DEFS="$ROOT/.deps/cura-definitions"
if [ ! -f "$DEFS/fdmprinter.def.json" ] || [ ! -f "$DEFS/fdmextruder.def.json" ]; then
    tmp="$(mktemp -d)"
    # The package lists may be missing even when every package is installed.
    (cd "$tmp" && { apt-get download cura >/dev/null 2>&1 ||
                    { ${SUDO:-} apt-get update -qq && apt-get download cura >/dev/null; }; })
    dpkg-deb --fsys-tarfile "$tmp"/cura_*.deb |
        tar -x -C "$tmp" ./usr/share/cura/resources/definitions/fdmprinter.def.json \
                         ./usr/share/cura/resources/definitions/fdmextruder.def.json
    mkdir -p "$DEFS"
    cp "$tmp"/usr/share/cura/resources/definitions/fdm*.def.json "$DEFS/"
    rm -rf "$tmp"
fi

# Options given here are applied to an existing build folder too.
if [ ! -f "$BUILD/build.ninja" ] || (($#)); then
    cmake -S "$ROOT" -B "$BUILD" -G Ninja -DZELT_CURA_DEFINITIONS="$DEFS" "$@" >/dev/null
fi
# ZELT_TARGETS narrows the build (the run command needs only the program,
# the engine and the manual).
cmake --build "$BUILD" ${ZELT_TARGETS:+--target $ZELT_TARGETS} -- -j"$(nproc)"
