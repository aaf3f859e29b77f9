#!/usr/bin/env bash
# Builds the Debian package from a build tree, checks it with lintian,
# installs it with dpkg into a scratch root, checks its dependencies against
# this system, runs the installed program's --help and --version, and starts the
# installed program from / under Xvfb, as a desktop would: the window shows,
# a sample opens and slices with the installed engine wrapper, in a working
# folder prepared in the user's data location.
#   scripts/package_test.sh [build-dir]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$(cd "${1:-$ROOT/build}" && pwd)"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
fail() { echo "package test: $*" >&2; exit 1; }

cmake --build "$BUILD" --target ZELT zelt_engine zelt_modelreader manual package_docs >/dev/null
if cmake --build "$BUILD" --target help | grep -q "zelt_slice"; then
    cmake --build "$BUILD" --target zelt_slice >/dev/null
fi
(cd "$BUILD" && cpack -G DEB -B "$WORK/pkg" >"$WORK/cpack.log" 2>&1) ||
    { cat "$WORK/cpack.log"; fail "cpack failed"; }
DEB="$(ls "$WORK"/pkg/zelt_*.deb)"
echo "package test: built $(basename "$DEB")"

# Debian's policy checks: no error and no warning (notes are shown).
command -v lintian >/dev/null || fail "lintian is missing (scripts/setup.sh installs it)"
lintian --tag-display-limit 0 -I "$DEB" 2>&1 | grep -v "root privileges" >"$WORK/lintian.log" || true
cat "$WORK/lintian.log"
if grep -E '^[EW]: ' "$WORK/lintian.log" >"$WORK/lintian-bad.log"; then
    fail "lintian: $(wc -l <"$WORK/lintian-bad.log") error(s) or warning(s)"
fi

depends="$(dpkg-deb -f "$DEB" Depends)"
for needed in cura-engine qttranslations5-l10n libqt5widgets5 libqt5gui5 libqt5core5a libqt5opengl5 libqt5serialport5 \
              lib3mf1 libassimp5 libocct-data-exchange-7.6; do
    grep -q "\b$needed\b" <<<"$depends" || fail "Depends lacks $needed: $depends"
done
# Every dependency must be one this system can satisfy.
apt-get install --simulate -qq "$DEB" >"$WORK/simulate.log" 2>&1 ||
    { cat "$WORK/simulate.log"; fail "dependencies cannot be satisfied"; }

# dpkg -i into a scratch root with its own package database.
SYSROOT="$WORK/root"
mkdir -p "$SYSROOT/var/lib/dpkg/info" "$SYSROOT/var/lib/dpkg/updates"
touch "$SYSROOT/var/lib/dpkg/status"
if [ "$(id -u)" -eq 0 ]; then
    # The scratch root holds no other package, so its dependencies are
    # taken as met; the simulation above checked them against this system.
    dpkg --root="$SYSROOT" --force-depends -i "$DEB" >"$WORK/dpkg.log" 2>&1 ||
        { cat "$WORK/dpkg.log"; fail "dpkg -i failed"; }
    dpkg --root="$SYSROOT" -s zelt | grep -q "^Status: install ok installed" || fail "dpkg did not install zelt"
else
    dpkg-deb -x "$DEB" "$SYSROOT"
fi

for f in usr/bin/ZELT usr/bin/CuraEngine_ZELT.exe usr/bin/zelt-modelreader \
         "usr/share/zelt/profiles/Normal  Quality" usr/share/zelt/profiles/High\ Quality \
         usr/share/zelt/cura-definitions/fdmprinter.def.json \
         usr/share/zelt/cura-definitions/fdmextruder.def.json \
         usr/share/zelt/translations/zelt_en.qm \
         "usr/share/zelt/manual/ZELT manual.pdf" "usr/share/zelt/manual/ZELT manual_en.pdf" \
         usr/share/applications/zelt.desktop usr/share/icons/hicolor/64x64/apps/zelt.png \
         usr/share/icons/hicolor/scalable/apps/zelt.svg \
         usr/share/man/man1/ZELT.1.gz usr/share/man/man1/CuraEngine_ZELT.exe.1.gz \
         usr/share/man/man1/zelt-slice.1.gz usr/share/man/man1/zelt-modelreader.1.gz \
         usr/share/doc/zelt/copyright usr/share/doc/zelt/changelog.gz; do
    [ -e "$SYSROOT/$f" ] || fail "package lacks /$f"
done
grep -q '^MimeType=.*model/stl;' "$SYSROOT/usr/share/applications/zelt.desktop" || fail "no model/stl in the desktop entry"
grep -q '^Exec=ZELT %f$' "$SYSROOT/usr/share/applications/zelt.desktop" || fail "desktop entry does not pass the file"
if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$SYSROOT/usr/share/applications/zelt.desktop"
fi

# Asked from a shell without a display: text on standard output, status 0.
USERHOME="$WORK/home"
mkdir -p "$USERHOME"
for option in --help --version; do
    out="$(cd / && env -i PATH=/usr/bin:/bin HOME="$USERHOME" LANG=C.UTF-8 \
           ASAN_OPTIONS="${ASAN_OPTIONS:-}" "$SYSROOT/usr/bin/ZELT" "$option")" ||
        fail "ZELT $option failed"
    [ -n "$out" ] || fail "ZELT $option printed nothing"
done
grep -q "^ZELT [0-9]" <<<"$out" || fail "ZELT --version printed: $out"

# The installed model reader reads a model of an outside library's format
# and answers with its reply.
printf 'v 0 0 0\nv 10 0 0\nv 0 10 0\nv 0 0 10\nf 1 3 2\nf 1 2 4\nf 2 3 4\nf 3 1 4\n' >"$WORK/part.obj"
(cd / && env -i PATH=/usr/bin:/bin HOME="$USERHOME" ASAN_OPTIONS="${ASAN_OPTIONS:-}" \
    "$SYSROOT/usr/bin/zelt-modelreader" -- "$WORK/part.obj") >"$WORK/reply" ||
    fail "the installed model reader failed"
[ "$(head -c 4 "$WORK/reply")" = "ZMR1" ] || fail "the installed model reader gave no reply"

# Started as from the menu: working directory /, a fresh home, an English
# locale, no build tree on the search path.
SAMPLE="$SYSROOT/usr/share/zelt/samples/calibration_cube_20mm.stl"
(cd / && env -i PATH=/usr/bin:/bin HOME="$USERHOME" LANG=C.UTF-8 LC_ALL=C.UTF-8 \
    ZELT_SMOKE_TEST="$WORK/out.gcode" ASAN_OPTIONS="${ASAN_OPTIONS:-}" \
    timeout 300 xvfb-run -a -s "-screen 0 1280x1024x24" "$SYSROOT/usr/bin/ZELT" "$SAMPLE") \
    >"$WORK/run.log" 2>&1 || { cat "$WORK/run.log"; fail "the installed program failed"; }
grep "ZELT smoke test" "$WORK/run.log"

DATA="$USERHOME/.local/share/Norvane/ZELT"
grep -q "working in $DATA\$" "$WORK/run.log" || fail "did not work in $DATA"
grep -q "engine $SYSROOT/usr/bin/CuraEngine_ZELT.exe\$" "$WORK/run.log" || fail "not the installed engine wrapper"
[ -f "$DATA/profile/Normal  Quality" ] || fail "profiles not copied to $DATA/profile"
[ -s "$DATA/model/temp.stl" ] || fail "no model/temp.stl in $DATA"
grep -q "^G1" "$WORK/out.gcode" || fail "the G-code has no moves"

# cmake --install puts the same files under another prefix.
cmake --install "$BUILD" --prefix "$WORK/prefix" >/dev/null
(cd "$WORK/prefix" && find . -type f | sort) >"$WORK/installed.txt"
(cd "$SYSROOT/usr" && find . -type f | sort) >"$WORK/packaged.txt"
diff "$WORK/installed.txt" "$WORK/packaged.txt" || fail "cmake --install and the package differ"
echo "package test: passed"
