#!/usr/bin/env bash
# Builds the benchmarks (Release, ./build-bench), runs them, prints their key
# figures as one markdown table and writes that table, with the date, into
# README.md between the figures markers.
#   scripts/bench.sh            all benchmarks (about twenty minutes here)
#   scripts/bench.sh --no-readme   print the table only
# Sizes: BENCH_STL_RUNS (9 rounds, at least 9), BENCH_FRAMES (25),
# BENCH_BIG_FACETS (43000000: a model beyond 2 GiB; 0 skips it),
# BENCH_ENGINE_RUNS (9), BENCH_ENGINE_BIG_RUNS (3, the 1M-facet model),
# BENCH_ZELTSLICE_RUNS (5), BENCH_FLASH_RUNS (4 per image kind, each flashed
# twice, checked and plain; 200 take hours at the 1000 ms wait period),
# BENCH_FLASH_WAIT (1000 ms), BENCH_FORMAT_RUNS (5), BENCH_MESH_RUNS (5),
# BENCH_PLATEOBJECTS_RUNS (9), BENCH_DOCUMENT_RUNS (7). BENCH_PARSE_ONLY=1 rebuilds the table from the
# last logs. BENCH_PREVIEW_RUNS (3).
set -uo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${BENCH_BUILD:-$ROOT/build-bench}"
LOGS="$BUILD/bench-logs"
WRITE_README=1
[ "${1:-}" = "--no-readme" ] && WRITE_README=0

if [ ! -f "$BUILD/build.ninja" ]; then
    cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELT_BENCH=ON \
        -DZELT_CURA_DEFINITIONS="$ROOT/.deps/cura-definitions" >/dev/null || exit 1
fi
cmake --build "$BUILD" --target bench_stlload bench_frametime bench_engine bench_emptyqt bench_flashloss bench_preview bench_zeltslice bench_plate bench_formats bench_meshtools bench_plateobjects bench_document zelt_modelreader \
    zelt_engine loadersim -- -j2 || exit 1
mkdir -p "$LOGS"

run() { # name, command...
    local name="$1"; shift
    echo "== $name: $*" >&2
    "$@" >"$LOGS/$name.txt" 2>"$LOGS/$name.err"
    echo "$?" >"$LOGS/$name.rc"
}

export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
[ -n "${BENCH_PARSE_ONLY:-}" ] || {
run stlload "$BUILD/bench/stlload/bench_stlload" --binary 1000000 --ascii 200000 \
    --rounds "${BENCH_STL_RUNS:-9}" --big "${BENCH_BIG_FACETS:-43000000}"
QT_QPA_PLATFORM=xcb run frametime xvfb-run -a -s "-screen 0 2560x1024x24" \
    "$BUILD/bench/frametime/bench_frametime" --frames "${BENCH_FRAMES:-25}"
run engine "$BUILD/bench/engine/bench_engine" "${BENCH_ENGINE_RUNS:-9}" "${BENCH_ENGINE_BIG_RUNS:-3}"
run zeltslice "$BUILD/bench/zeltslice/bench_zeltslice" "${BENCH_ZELTSLICE_RUNS:-5}"
QT_QPA_PLATFORM=xcb run preview xvfb-run -a -s "-screen 0 1280x1024x24" \
    "$BUILD/bench/preview/bench_preview" --samples --runs "${BENCH_PREVIEW_RUNS:-3}" --frames "${BENCH_FRAMES:-10}"
QT_QPA_PLATFORM=xcb run plate xvfb-run -a -s "-screen 0 1280x1024x24" \
    "$BUILD/bench/plate/bench_plate" --repeats "${BENCH_PLATE_RUNS:-5}"
PATH="$BUILD/tools:$PATH" run formats "$BUILD/bench/formats/bench_formats" --rounds "${BENCH_FORMAT_RUNS:-5}"
run meshtools "$BUILD/bench/meshtools/bench_meshtools" --rounds "${BENCH_MESH_RUNS:-5}"
PATH="$BUILD/tools:$PATH" run plateobjects "$BUILD/bench/plateobjects/bench_plateobjects" \
    "${BENCH_PLATEOBJECTS_RUNS:-9}"
QT_QPA_PLATFORM=xcb run document xvfb-run -a -s "-screen 0 1280x1024x24" \
    "$BUILD/bench/document/bench_document" --repeats "${BENCH_DOCUMENT_RUNS:-7}"
PATH="$BUILD/tools:$PATH" run flashloss "$BUILD/bench/flashloss/bench_flashloss" \
    --runs "${BENCH_FLASH_RUNS:-4}" --wait "${BENCH_FLASH_WAIT:-1000}"
}

python3 - "$LOGS" "$ROOT/README.md" "$WRITE_README" "$(date -u +%F)" "$(nproc)" <<'PY'
import os, re, sys
logs, readme, write, day, cores = sys.argv[1], sys.argv[2], sys.argv[3] == "1", sys.argv[4], sys.argv[5]

def log(name):
    try:
        return open(os.path.join(logs, name + ".txt"), encoding="utf-8", errors="replace").read()
    except OSError:
        return ""

rows = []
def row(what, figure, note=""):
    rows.append((what, figure, note))

def targets(text, skip=()):
    for m in re.finditer(r"^TARGET\t(.*?)\t(.*?)\t(met|missed)$", text, re.M):
        if not any(m.group(1).startswith(s) for s in skip):
            row(m.group(1), m.group(2), m.group(3))

def contenders(text, section):
    # {name: (min, median, cpu median)} of one table of the log
    a = text.find(section)
    if a < 0:
        return {}
    out = {}
    for line in text[a:].splitlines()[2:]:
        m = re.match(r"^\s+(\S.*?)\s+([\d.]+)\s+([\d.]+)\s+([\d.]+)$", line)
        if not m:
            break
        out[m.group(1)] = m.group(2, 3, 4)
    return out

t = log("stlload")
hp = re.search(r'^huge pages: enabled "(.*?)"', t, re.M)
for kind, label in (("binary STL", "STL load, binary"), ("ASCII STL", "STL load, ASCII")):
    m = re.search(r"^%s, (\d+) facets \(([\d.]+) MB\)" % kind, t, re.M)
    c = contenders(t, m.group(0)) if m else {}
    zelt = c.get("zelt (huge pages)")
    if not zelt:
        row(label, "not measured", "see bench-logs/stlload")
        continue
    fig = "%s ms median for %s facets (%s MB)" % (zelt[1], format(int(m.group(1)), ","), m.group(2))
    small = c.get("zelt (4 KiB pages)")
    notes = ["%s ms on 4 KiB pages" % small[1]] if small else []
    for name, short in (("admesh stl_open", "admesh"), ("cat file > /dev/null", "cat")):
        if name in c:
            notes.append("%s %s ms" % (short, c[name][1]))
    if hp:
        notes.append("huge pages: %s" % hp.group(1))
    row(label, fig, "; ".join(notes))
targets(t)

t = log("frametime")
model = re.search(r"model: (\d+) facets", t)
gl = re.search(r"GL renderer: (.+), \d+ samples", t)
mem = re.search(r"process resident growth ([\d.]+) B per facet: facets ([\d.]+) B, GL driver and the rest ([\d.]+) B \(buffers handed to GL ([\d.]+) B", t)
first = re.search(r"first frame (\d+) ms .*?ready (\d+) ms", t)
c = contenders(t, "\n  contender")
new, old = c.get("closed 1M, buffers"), c.get("closed 1M, from memory")
onew, oold = c.get("open 1M shuffled, buffers"), c.get("open 1M shuffled, from memory")
many, drag = c.get("100 x 10k, buffers"), c.get("closed 1M while dragging")
if new and old and onew and oold and many and drag:
    row("Frame time, %s facets" % format(int(model.group(1)), ",") if model else "Frame time",
        "%s ms median closed, from GL buffers (from memory %s ms)" % (new[1], old[1]),
        "open and shuffled %s ms (from memory %s ms); 100 x 10k %s ms; while dragging %s ms (coarse); %s, 800 x 600" % (
            onew[1], oold[1], many[1], drag[1], gl.group(1).strip() if gl else "GL"))
else:
    row("Frame time", "not measured", "needs xvfb-run; see bench-logs/frametime")
if mem:
    row("Memory once drawn, 1M facets (empty window against the model)",
        "%s B per facet resident growth" % mem.group(1),
        "facets %s B; GL driver %s B, of it %s B the buffers handed over; the view holds nothing else%s" % (
            mem.group(2), mem.group(3), mem.group(4),
            "; first frame %s ms (from memory), buffers and coarse mesh ready after %s ms" % first.group(1, 2) if first else ""))
targets(t)

t = log("engine")
# Columns follow the header line, so a column added to the bench shows up.
header = next((l for l in t.splitlines() if l.startswith("model ")), None)
words = header.split()[1:] if header else []
cols = [" ".join(words[i:i + 2]) for i in range(0, len(words), 2)]  # names are two words
models = 0
for line in t.splitlines():
    m = re.match(r"^(\S.*?\.stl)\s+(-?[\d.]+(?:\s+-?[\d.]+)*)\s*$", line, re.I)
    if not m or not cols:
        continue
    values = dict(zip(cols, m.group(2).split()))
    models += 1
    figure = "%s ms CPU (CuraEngine alone %s ms)" % (values.get("cpu wrap", "?"), values.get("cpu direct", "?"))
    rest = ", ".join("%s %s%s" % (k, v, "" if "ratio" in k else " ms")
                     for k, v in values.items() if k not in ("cpu wrap", "cpu direct"))
    row("Engine wrapper, %s" % m.group(1).strip(), figure, rest)
fixed = re.search(r"^fixed cost ([\d.]+) ms CPU, empty Qt program ([\d.]+) ms, ratio ([\d.]+) \((.*)\)$", t, re.M)
if fixed:
    row("Engine wrapper fixed cost", "%s ms CPU, %sx an empty Qt program (%s ms)" % (fixed.group(1), fixed.group(3), fixed.group(2)),
        fixed.group(4))
worst = re.search(r"^worst (.*?) ([\d.]+)\s*(.*)$", t, re.M)
if worst:
    row("Engine wrapper overhead", "worst %s %s" % (worst.group(1), worst.group(2)), worst.group(3).strip(" ()"))
elif not models:
    row("Engine wrapper overhead", "not measured", "see bench-logs/engine")

t = log("zeltslice")
if "TARGET" in t:
    targets(t)
else:
    row("zelt-slice -j 2 against -j 1", "not measured", "see bench-logs/zeltslice")

t = log("preview")
previews = 0
for m in re.finditer(r"^(\S+\.stl)\s+(\d+)\s+([\d.]+)\s+(\d+)\s+([\d.]+)\s+([\d.]+)\s+([\d.]+)\s+([\d.]+)\s+([\d.]+)\s+([\d.]+)(\s+MISSED)?\s*$", t, re.M | re.I):
    name, facets, mb, segs, eng, rd, cat, r_eng, r_cat, bps, missed = m.groups()
    previews += 1
    row("G-code preview, %s (%s facets)" % (name, format(int(facets), ",")),
        "%s ms to read %s MB and build %s segments" % (rd, mb, format(int(segs), ",")),
        "engine %s ms (%sx, target 0.25x); cat %s ms (%sx, target 10x); %s B per segment (target 32)%s" % (
            eng, r_eng, cat, r_cat, bps, "; MISSED" if missed else ""))
for m in re.finditer(r"^LARGE\t(.*?)\t([\d.]+)\t(\d+)\t([\d.]+)\t([\d.]+)\t([\d.]+)$", t, re.M):
    name, mb, segs, rd, cat, ratio = m.groups()
    previews += 1
    row("G-code preview read + build, %s (%s MB, %s segments)" % (name, mb, format(int(segs), ",")),
        "%s ms" % rd, "cat %s ms; %sx cat (paired medians)" % (cat, ratio))
for m in re.finditer(r"^OPEN\t(.*?)\t([\d.]+)\t([\d.]+)\t([\d.]+)\t([\d.]+)\t([\d.]+)$", t, re.M):
    name, first, gap, worst, held, gl = m.groups()
    row("G-code preview open to first frame, %s" % name, "%s ms" % first,
        "longest event-loop gap %s ms (median %s ms); %s B per segment held after the first frame, %s B of it handed to the GL" % (worst, gap, held, gl))
for m in re.finditer(r"^FRAME\t(.*?)\t(\d+)\t(\d+)\t([\d.]+)\t([\d.]+)\t([\d.]+)\t(-?\d+)$", t, re.M):
    name, segs, layers, tp, model, ratio, far = m.groups()
    row("G-code preview frame, whole toolpath, %s" % name,
        "%s ms for %s segments (%s layers)" % (tp, format(int(segs), ","), layers),
        "its model's frame %s ms (%sx); far layers as %s lines; llvmpipe" % (model, ratio, format(int(far), ",")))
targets(t)
if not previews:
    row("G-code preview", "not measured", "needs xvfb-run; see bench-logs/preview")

t = log("plate")
pa = re.search(r"^arrange 100 models: median ([\d.]+) ms", t, re.M)
pf = re.search(r"^frame: 100 x (\d+) facets ([\d.]+) ms, 1 x (\d+) facets ([\d.]+) ms; picking among the 100 ([\d.]+) ms", t, re.M)
if pa and pf:
    row("Plate, arrange and frames", "arrange of 100 models %s ms; frame of 100 x %s facets %s ms" % (
        pa.group(1), format(int(pf.group(1)), ","), pf.group(2)),
        "one mesh of %s facets %s ms; picking %s ms" % (
            format(int(pf.group(3)), ","), pf.group(4), pf.group(5)))
    targets(t)
else:
    row("Plate", "not measured", "needs xvfb-run; see bench-logs/plate")

t = log("document")
dm = re.search(r"^held after opening and drawing: ([\d.]+) B per facet of the program's own \(facets, coarse mesh, indices\), ([\d.]+) B of it in GL buffers; resident growth ([\d.]+) B per facet", t, re.M)
dn = re.search(r"^model: (\d+) facets", t, re.M)
df = re.search(r"^focus change with a turned \d+-facet model: median ([\d.]+) ms", t, re.M)
du = re.search(r"^undo of a turn: median ([\d.]+) ms; frame of the plate ([\d.]+) ms", t, re.M)
if dm and dn:
    row("The window's document, %s facets" % format(int(dn.group(1)), ","),
        "%s B per facet held (facets, coarse mesh, indices; %s B of it in GL buffers); %s B per facet resident growth" % (dm.group(1), dm.group(2), dm.group(3)),
        "through the main window, empty against opened and drawn (a fresh process each round); focus change %s ms; undo of a turn %s ms, frame %s ms; llvmpipe" % (
            df.group(1) if df else "?", du.group(1) if du else "?", du.group(2) if du else "?"))
    targets(t)
else:
    row("The window's document", "not measured", "needs xvfb-run; see bench-logs/document")

t = log("flashloss")
head = re.search(r"^(\d+) runs per image kind of (\d+) bytes, wait period (\d+) ms, ([\d.]+) % of frames damaged each way, noise ([\d.]+) %", t, re.M)
res = re.search(r"results after (\d+) runs per image kind \(([\d.]+) s\):\n((?:  .*\n?)*)", t)
summary = re.search(r"^summary: (.*)$", t, re.M)
clean = re.search(r"^clean line worst frame ratio ([\d.]+)", t, re.M)
if head and res:
    body = res.group(3)
    for kind in ("random", "equal blocks"):
        def tally(mode):
            return re.search(r"^  %s\s+%s\s*: (\d+) runs, (\d+) success, (\d+) failed(?: \((.*?)\))?, (\d+) false successes; median (\d+) frames, ([\d.]+) s" % (kind, mode), body, re.M)
        c, p = tally("checked"), tally("plain")
        ratio = re.search(r"^  %s\s+checked / plain, paired medians over (\d+) pairs: frames ([\d.]+), time ([\d.]+)" % kind, body, re.M)
        if not c or not p:
            continue
        row("Flash under line damage, %s 64 KiB" % kind,
            "%s runs: %s ok, %s failed, %s false successes" % (c.group(1), c.group(2), c.group(3), c.group(5)),
            "%s ms wait, %s %% damage each way, %s %% noise, 1/4/16 KiB sectors; vs plain exchange (%s ok, %s false successes): frames %sx, time %sx (paired medians, %s pairs); median %s s" % (
                head.group(3), head.group(4), head.group(5), p.group(2), p.group(5),
                ratio.group(2) if ratio else "?", ratio.group(3) if ratio else "?", ratio.group(1) if ratio else "0", c.group(7)))
    if clean:
        row("Flash write checks, clean line", "%sx the plain exchange's frames (worst)" % clean.group(1), "random and equal-block 64 KiB images over 1/4/16 KiB sectors")
    if summary:
        row("Flash targets", "all met" if "MISSED" not in summary.group(1) else "missed: " + "; ".join(x.strip() for x in summary.group(1).split(";") if "MISSED" in x))
else:
    row("Flash under line damage", "not measured", "see bench-logs/flashloss")

t = log("formats")
model = re.search(r"^model: sphere of (\d+) triangles, (\d+) corners; 3MF ([\d.]+) MB, OBJ ([\d.]+) MB", t, re.M)
if model:
    row("3MF and OBJ load, lay flat, auto-orient", "sphere of %s triangles" % format(int(model.group(1)), ","),
        "3MF %s MB, OBJ %s MB; targets below" % (model.group(3), model.group(4)))
    targets(t)
else:
    row("3MF and OBJ load, lay flat, auto-orient", "not measured", "see bench-logs/formats")

t = log("meshtools")
model = re.search(r"^model: sphere of (\d+) facets", t, re.M)
check = re.search(r"^check ([\d.]+) ms, load ([\d.]+) ms", t, re.M)
repair = re.search(r"^repair from the file: ours ([\d.]+) ms, admesh ([\d.]+) ms, ratio ([\d.]+); repair alone: ours ([\d.]+) ms, admesh ([\d.]+) ms, ratio ([\d.]+)", t, re.M)
if model and check and repair:
    row("Mesh check, repair, split, cut, simplify, cut to fit", "sphere of %s facets" % format(int(model.group(1)), ","),
        "check %s ms, binary STL load %s ms; repair alone %s ms against admesh's stl_repair %s ms (%sx); targets below" % (
            check.group(1), check.group(2), repair.group(4), repair.group(5), repair.group(6)))
    targets(t)
else:
    row("Mesh check, repair, split, cut, simplify, cut to fit", "not measured", "see bench-logs/meshtools")
t = log("plateobjects")
po = re.search(r"^plate of 4 models, (\d+) repeats \(CPU ms, medians\): baked (\d+), own settings (\d+), differing settings (\d+)", t, re.M)
if po:
    row("Plate of 4 models with their own settings", "%s ms CPU (baked into one mesh %s ms)" % (po.group(3), po.group(2)),
        "settings that change the print %s ms; %s repeats, paired medians" % (po.group(4), po.group(1)))
    targets(t)
else:
    row("Plate of 4 models with their own settings", "not measured", "see bench-logs/plateobjects")

table = ["| Measure | Figure | Detail |", "|---|---|---|"]
table += ["| %s | %s | %s |" % r for r in rows]
block = "Measured %s on a %s-core Debian 12 machine (Release build, `bash scripts/bench.sh`).\n\n%s\n" % (
    day, cores, "\n".join(table))
print(block)
if write:
    text = open(readme, encoding="utf-8").read()
    start, end = "<!-- figures:start -->", "<!-- figures:end -->"
    a, b = text.find(start), text.find(end)
    if a < 0 or b < a:
        sys.exit("README.md has no figures markers")
    text = text[:a + len(start)] + "\n" + block + text[b:]
    open(readme, "w", encoding="utf-8").write(text)
PY
