#include "gcodereader.h"

#include <QCoreApplication>
#include <QFile>

#include <fast_float/fast_float.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <thread>
#include <string.h>

#include <sys/mman.h>

namespace {

struct FeatureType
{
    const char *name;
    GcodeReader::Feature feature;
};

// The engine's ";TYPE:" names. It writes SKIRT for brims as well.
const FeatureType featureTypes[] = {
    {"WALL-OUTER", GcodeReader::WallOuter},
    {"WALL-INNER", GcodeReader::WallInner},
    {"SKIN", GcodeReader::Skin},
    {"FILL", GcodeReader::Fill},
    {"SUPPORT", GcodeReader::Support},
    {"SUPPORT-INTERFACE", GcodeReader::SupportInterface},
    {"SKIRT", GcodeReader::Skirt},
    {"PRIME-TOWER", GcodeReader::PrimeTower},
};

// Other slicers' names (PrusaSlicer, OrcaSlicer, Bambu Studio, Simplify3D),
// compared in lower case.
const FeatureType foreignTypes[] = {
    {"external perimeter", GcodeReader::WallOuter},
    {"overhang perimeter", GcodeReader::WallOuter},
    {"outer wall", GcodeReader::WallOuter},
    {"overhang wall", GcodeReader::WallOuter},
    {"outer perimeter", GcodeReader::WallOuter},
    {"perimeter", GcodeReader::WallInner},
    {"inner wall", GcodeReader::WallInner},
    {"inner perimeter", GcodeReader::WallInner},
    {"gap fill", GcodeReader::WallInner},
    {"gap infill", GcodeReader::WallInner},
    {"thin wall", GcodeReader::WallInner},
    {"solid infill", GcodeReader::Skin},
    {"top solid infill", GcodeReader::Skin},
    {"bridge infill", GcodeReader::Skin},
    {"internal solid infill", GcodeReader::Skin},
    {"top surface", GcodeReader::Skin},
    {"bottom surface", GcodeReader::Skin},
    {"bridge", GcodeReader::Skin},
    {"internal bridge", GcodeReader::Skin},
    {"ironing", GcodeReader::Skin},
    {"solid layer", GcodeReader::Skin},
    {"floating vertical shell", GcodeReader::Skin},
    {"internal infill", GcodeReader::Fill},
    {"sparse infill", GcodeReader::Fill},
    {"infill", GcodeReader::Fill},
    {"support material", GcodeReader::Support},
    {"support", GcodeReader::Support},
    {"support transition", GcodeReader::Support},
    {"dense support", GcodeReader::SupportInterface},
    {"support material interface", GcodeReader::SupportInterface},
    {"support interface", GcodeReader::SupportInterface},
    {"skirt/brim", GcodeReader::Skirt},
    {"skirt", GcodeReader::Skirt},
    {"brim", GcodeReader::Skirt},
    {"wipe tower", GcodeReader::PrimeTower},
    {"prime tower", GcodeReader::PrimeTower},
    {"prime pillar", GcodeReader::PrimeTower},
    {"raft", GcodeReader::Raft},
};

bool isSpace(char c)
{
    return c == ' ' || c == '\t';
}

// Where the code of a line ends: a comment or a checksum.
bool isCodeEnd(char c)
{
    return c == ';' || c == '*' || c == '(';
}

bool isLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

char upper(char c)
{
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool startsWith(const char *begin, const char *end, const char *prefix)
{
    const size_t n = std::strlen(prefix);
    return size_t(end - begin) >= n && std::memcmp(begin, prefix, n) == 0;
}

// A number as G-code writes it: optional sign, digits, fraction, no
// exponent ("1e5" is 1 followed by the word E5), no "nan" or "inf".
// Values that could not be coordinates (beyond float) are refused.
const char *parseNumber(const char *p, const char *end, double *value)
{
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    if (p == end || !((*p >= '0' && *p <= '9') || *p == '.'))
        return nullptr;
    const auto r = fast_float::from_chars(p, end, *value, fast_float::chars_format::fixed);
    if (r.ec != std::errc() || !std::isfinite(*value) || std::fabs(*value) > 1e30)
        return nullptr;
    if (negative)
        *value = -*value;
    return r.ptr;
}

bool parseInt(const char *p, const char *end, int *value)
{
    while (p < end && isSpace(*p))
        ++p;
    if (p < end && *p == '+')
        ++p;
    const auto r = std::from_chars(p, end, *value);
    if (r.ec != std::errc() || r.ptr == p)
        return false;
    return std::all_of(r.ptr, end, isSpace);
}

bool parseFloatComment(const char *p, const char *end, float *value)
{
    while (p < end && isSpace(*p))
        ++p;
    double v = 0;
    const char *q = parseNumber(p, end, &v);
    if (!q || !std::all_of(q, end, isSpace) || !(v > 0) || v > 100)
        return false;
    *value = float(v);
    return true;
}

// The words of one command ("X10.5 Y-3 E0.2"). Returns false for anything
// that is not a letter followed by a number, and for a letter given twice.
struct Words
{
    enum { X = 'X' - 'A', Y = 'Y' - 'A', Z = 'Z' - 'A', E = 'E' - 'A' };
    double value[26];
    quint32 seen = 0; // bit per letter A..Z

    bool has(char letter) const { return seen & (1u << (letter - 'A')); }
    bool hasAxis(int i) const { return seen & (1u << ("XYZ"[i] - 'A')); }
    double axis(int i) const { return value["XYZ"[i] - 'A']; }
    double of(char letter) const { return value[letter - 'A']; }
    bool anyXyzE() const { return seen & ((1u << X) | (1u << Y) | (1u << Z) | (1u << E)); }
    bool anyXyz() const { return seen & ((1u << X) | (1u << Y) | (1u << Z)); }
    bool parse(const char *p, const char *end)
    {
        while (p < end) {
            if (isSpace(*p)) {
                ++p;
                continue;
            }
            if (isCodeEnd(*p))
                return true;
            if (!isLetter(*p))
                return false;
            const int letter = upper(*p) - 'A';
            const quint32 bit = 1u << letter;
            if (seen & bit) // "X1e5" would read as X1 E5: refuse repeats
                return false;
            seen |= bit;
            p = parseNumber(p + 1, end, &value[letter]);
            if (!p)
                return false;
        }
        return true;
    }
};

// Centre of a G2/G3 arc from `start` to `end`: I/J are offsets from the
// start; a radius R gives the shorter way round when positive, the longer
// when negative. False when the words give no centre.
bool arcCentre(int arcCode, const Words &w, const double start[3], const double end[3], double *cx,
               double *cy)
{
    if (w.has('I') || w.has('J')) {
        *cx = start[0] + (w.has('I') ? w.of('I') : 0);
        *cy = start[1] + (w.has('J') ? w.of('J') : 0);
        return true;
    }
    if (!w.has('R'))
        return false;
    const double r = w.of('R');
    const double dx = end[0] - start[0], dy = end[1] - start[1];
    const double d = std::hypot(dx, dy);
    if (d == 0 || d > 2 * std::fabs(r) + 1e-9)
        return false;
    const double h = std::sqrt(std::max(0.0, r * r - d * d / 4));
    const double side = ((arcCode == 2) != (r < 0)) ? -1 : 1;
    *cx = (start[0] + end[0]) / 2 - side * h * dy / d;
    *cy = (start[1] + end[1]) / 2 + side * h * dx / d;
    return true;
}

bool same(double a, double b)
{
    return a == b || (std::isnan(a) && std::isnan(b));
}

// Time to cover `d` at constant acceleration `a`, from `v0` to at most
// `vmax`, ending at `v1`: the trapezoid (or triangle) of the move.
double trapezoidSeconds(double d, double v0, double vmax, double v1, double a)
{
    if (!(d > 0) || !(vmax > 0))
        return 0;
    v0 = std::min(v0, vmax);
    v1 = std::min(v1, vmax);
    const double accelDist = (vmax * vmax - v0 * v0) / (2 * a);
    const double decelDist = (vmax * vmax - v1 * v1) / (2 * a);
    if (accelDist + decelDist <= d)
        return (vmax - v0) / a + (d - accelDist - decelDist) / vmax + (vmax - v1) / a;
    // No cruise: the peak where the two ramps meet.
    const double peak2 = std::max({(2 * a * d + v0 * v0 + v1 * v1) / 2, v0 * v0, v1 * v1});
    const double peak = std::sqrt(peak2);
    return (peak - v0) / a + (peak - v1) / a;
}

} // namespace

// The state that carries from one line to the next, so from one chunk of a
// file into the next. Values not known yet while a chunk's start is guessed
// are NaN (positions, E) or marked unknown.
struct GcodeReader::State
{
    double pos[3] = {0, 0, 0};
    double e = 0;
    double feed = -1; // mm/s; -1 before the first F word
    bool relativeXyz = false;
    bool relativeE = false;
    quint8 type = GcodeReader::OtherExtrusion; // FeatureCount: unknown
    float width = std::nanf(""); // ";WIDTH:" in force; NaN none, -1 unknown
    float height = std::nanf("");
    bool layerMarkers = false;
    bool haveLayer = false; // a layer is open
    int layerNumber = 0; // of a marked layer; 0 for one counted
    float layerZ = 0;
    bool layerZFixed = false;
    bool layerKnown = true; // false while guessing, until a layer opens
    bool anyVertex = false;

    bool sameAs(const State &o, bool withE) const
    {
        return same(pos[0], o.pos[0]) && same(pos[1], o.pos[1]) && same(pos[2], o.pos[2])
            && (!withE || same(e, o.e)) && feed == o.feed && relativeXyz == o.relativeXyz
            && relativeE == o.relativeE && type == o.type && same(width, o.width)
            && same(height, o.height) && layerMarkers == o.layerMarkers && haveLayer == o.haveLayer
            && layerNumber == o.layerNumber && same(layerZ, o.layerZ)
            && layerZFixed == o.layerZFixed && layerKnown == o.layerKnown
            && anyVertex == o.anyVertex;
    }
};

using FloatArray = std::vector<float, PageAllocator<float>>;

// The one-pass parser of a stretch of G-code: the whole input when it
// streams, one chunk of a file otherwise. Vertex numbers are its own.
struct GcodeReader::Parser
{
    static constexpr qint64 noVertex = LLONG_MIN;
    struct LayerStart
    {
        Layer layer;
        qint64 first = 0; // vertex before the first segment, noVertex for none yet
        qint64 previousEnd = 0; // vertices when it opened: the end of the one before
        bool continued = false; // the layer open when the chunk began
        bool counted = false; // numbered by its index (no ";LAYER:" number)
    };

    bool store = true; // keep vertices (Toolpath mode)
    bool trackVertices = true; // follow whether any vertex exists (Toolpath mode)
    const MachineLimits *machine = nullptr;
    State st;

    Summary sum;
    std::vector<LayerStart> layers;
    bool clearedLayers = false; // a first marker dropped the layers counted before
    Positions xyz;
    Features kinds;
    FloatArray feeds; // mm/s per vertex, 0 where the head jumped (G92, G28)
    FloatArray extruded; // E of the segment
    std::vector<Run> waits; // seconds before a segment (E-only moves, dwells); they break planning
    std::vector<Run> fans, temperatures, widths, heights;
    GcodeFigures figures;
    double pendingExtra = 0; // time of E-only moves not yet followed by a segment
    bool sawType = false, sawWidth = false, sawHeight = false; // what the file uses
    bool eFromStart = true; // E still relative to the start state's
    bool dependsOnStartE = false; // an absolute E was taken against it
    Control *control = nullptr;
    qint64 unreported = 0;

    qint64 vertices() const { return qint64(kinds.size()); }

    void begin()
    {
        if (st.haveLayer) {
            LayerStart l;
            l.layer.number = st.layerNumber;
            l.layer.z = st.layerZ;
            l.continued = true;
            layers.push_back(l);
        }
    }

    void reserveFor(qint64 bytes)
    {
        if (!store)
            return;
        // No line shorter than four bytes moves the head; untouched pages
        // of a mapped block cost nothing.
        const size_t n = size_t(bytes / 4 + 16);
        xyz.reserve(3 * n);
        kinds.reserve(n);
        feeds.reserve(n);
        extruded.reserve(n);
    }

    // Every complete line of [p, end); false when cancelled. `last`: input
    // ends here, so a line without its line end was cut off.
    bool run(const char *p, const char *end, bool last)
    {
        while (p < end) {
            const char *nl = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)));
            if (!nl) {
                if (last)
                    sum.cutOffLastLine = true;
                break;
            }
            ++sum.lines;
            if (nl - p > maxLineLength)
                ++sum.overlongLines;
            else
                parseLine(p, nl);
            if (control && (unreported += nl + 1 - p) >= (256 << 10)) {
                control->done += unreported;
                unreported = 0;
                if (control->cancel.load(std::memory_order_relaxed))
                    return false;
            }
            p = nl + 1;
        }
        if (control) {
            control->done += unreported;
            unreported = 0;
        }
        return true;
    }

    void parseLine(const char *begin, const char *end);
    void comment(const char *begin, const char *end);
    void move(const Words &w, int arcCode);
    bool followArc(int arcCode, double cx, double cy, const double next[3], double de);
    void step(const double next[3], double de);
    void setPosition(const Words &w);
    void home(const Words &w);
    // A ";LAYER:" mark (marker, numbered), ";LAYER_CHANGE" (marker,
    // counted) or a new height with extrusion (counted).
    void openLayer(int number, bool marker, bool counted);
    void pushVertex(Feature feature, float feed, float de);
    void addRun(std::vector<Run> &runs, float value)
    {
        const quint32 v = quint32(vertices());
        if (!runs.empty() && runs.back().vertex == v)
            runs.pop_back();
        if (runs.empty() || !same(runs.back().value, value))
            runs.push_back({v, value});
    }
    double feedNow() { return st.feed > 0 ? st.feed : machine->defaultFeedrate; }
};

// The per-vertex inputs of the views, from the join to the derivation.
struct GcodeReader::Inputs
{
    FloatArray feeds;
    FloatArray extruded; // E of the segment; the plastic's cross-section (mm^2) once planned
    std::vector<Run> waits, widths, heights;
};

struct GcodeReader::Chunk
{
    const char *begin = nullptr;
    const char *end = nullptr;
    bool last = false;
    State start;
    bool guessedE = false; // start.e came from the text before (else unknown)
    std::unique_ptr<Parser> parser;
};

// Blocks of several megabytes sit on huge pages where the kernel offers
// them: a fresh 4 KiB page costs a fault of its own, which for a large
// toolpath would take longer than reading the file.
void *pagememory::map(size_t bytes)
{
    constexpr size_t huge = size_t(2) << 20;
    const size_t extra = bytes >= 2 * huge ? huge : 0;
    void *raw = ::mmap(nullptr, bytes + extra, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                       -1, 0);
    if (raw == MAP_FAILED)
        throw std::bad_alloc();
    if (!extra)
        return raw;
    const quintptr a = reinterpret_cast<quintptr>(raw);
    const quintptr p = (a + huge - 1) & ~quintptr(huge - 1);
    const quintptr end = (p + bytes + 4095) & ~quintptr(4095);
    if (p > a)
        ::munmap(raw, p - a);
    if (a + bytes + extra > end)
        ::munmap(reinterpret_cast<void *>(end), a + bytes + extra - end);
    ::madvise(reinterpret_cast<void *>(p), end - p, MADV_HUGEPAGE);
    return reinterpret_cast<void *>(p);
}

void pagememory::unmap(void *p, size_t bytes)
{
    ::munmap(p, bytes);
}

const char *GcodeReader::featureName(Feature feature)
{
    for (const FeatureType &t : featureTypes)
        if (t.feature == feature)
            return t.name;
    switch (feature) {
    case Travel:
        return "travel";
    case Raft:
        return "raft";
    default:
        return "other";
    }
}

GcodeReader::Feature GcodeReader::featureOfName(const char *begin, const char *end)
{
    while (begin < end && isSpace(*begin))
        ++begin;
    while (end > begin && (isSpace(end[-1]) || end[-1] == '\r'))
        --end;
    const size_t n = size_t(end - begin);
    for (const FeatureType &t : featureTypes)
        if (n == std::strlen(t.name) && std::memcmp(begin, t.name, n) == 0)
            return t.feature;
    char name[40];
    if (n >= sizeof name)
        return OtherExtrusion;
    for (size_t i = 0; i < n; ++i)
        name[i] = lower(begin[i]);
    for (const FeatureType &t : foreignTypes)
        if (n == std::strlen(t.name) && std::memcmp(name, t.name, n) == 0)
            return t.feature;
    return OtherExtrusion;
}

void GcodeReader::Extent::add(const double p[3])
{
    for (int i = 0; i < 3; ++i) {
        if (!valid || p[i] < min[i])
            min[i] = p[i];
        if (!valid || p[i] > max[i])
            max[i] = p[i];
    }
    valid = true;
}

GcodeReader::GcodeReader(Mode mode)
    : mode(mode)
{
}

GcodeReader::GcodeReader(GcodeReader &&other) noexcept = default;
GcodeReader &GcodeReader::operator=(GcodeReader &&other) noexcept = default;
GcodeReader::~GcodeReader() = default;

qint64 GcodeReader::memoryBytes() const
{
    qint64 bytes = qint64(xyz.capacity() * sizeof(float) + kinds.capacity() * sizeof(Feature)
                          + layerList.capacity() * sizeof(Layer) + partial.capacity()
                          + times.capacity() * sizeof(qfloat16)
                          + (fanRuns.capacity() + temperatureRuns.capacity()) * sizeof(Run));
    for (const Channel &c : channels)
        bytes += qint64(c.codes.capacity() + c.table.capacity() * sizeof(float));
    return bytes;
}

const GcodeReader::Channel &GcodeReader::channel(View view) const
{
    switch (view) {
    case View::Width:
        return channels[1];
    case View::LayerHeight:
        return channels[2];
    case View::Flow:
        return channels[3];
    default:
        return channels[0];
    }
}

const std::vector<GcodeReader::Run> &GcodeReader::runs(View view) const
{
    return view == View::Temperature ? temperatureRuns : fanRuns;
}

int GcodeReader::layerOf(qint64 vertex) const
{
    // Segment v belongs to the layer with firstVertex < v < endVertex.
    const auto it
        = std::lower_bound(layerList.begin(), layerList.end(), vertex,
                           [](const Layer &l, qint64 v) { return qint64(l.endVertex) <= v; });
    if (it == layerList.end() || qint64(it->firstVertex) >= vertex)
        return -1;
    return int(it - layerList.begin());
}

float GcodeReader::value(View view, qint64 vertex) const
{
    switch (view) {
    case View::Speed:
    case View::Width:
    case View::LayerHeight:
    case View::Flow:
        return channel(view).at(vertex);
    case View::Fan:
    case View::Temperature: {
        const std::vector<Run> &r = runs(view);
        const auto it = std::upper_bound(r.begin(), r.end(), vertex,
                                         [](qint64 v, const Run &run) { return v < run.vertex; });
        return it == r.begin() ? std::nanf("") : std::prev(it)->value;
    }
    case View::LayerTime: {
        const int l = layerOf(vertex);
        return l < 0 ? std::nanf("") : float(layerList[size_t(l)].seconds);
    }
    default:
        return std::nanf("");
    }
}

bool GcodeReader::readFile(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return readOpenFile(&file, error);
}

QString GcodeReader::changedWhileReadText()
{
    return QCoreApplication::translate("GcodeReader", "文件在读取过程中被改动");
}

namespace {

// A file's bytes in one mapped block, given back whole.
struct FileBuffer
{
    char *data = nullptr;
    size_t capacity = 0;
    explicit FileBuffer(size_t bytes)
        : capacity(std::max<size_t>(bytes, 1))
    {
        data = static_cast<char *>(pagememory::map(capacity));
    }
    ~FileBuffer() { pagememory::unmap(data, capacity); }
    FileBuffer(const FileBuffer &) = delete;
    FileBuffer &operator=(const FileBuffer &) = delete;
};

} // namespace

bool GcodeReader::readOpenFile(QFile *file, QString *error, Control *control)
{
    if (file->isSequential()) {
        // A pipe: parsed as it comes, in blocks.
        std::vector<char> block(1 << 20);
        qint64 n = 0;
        for (;;) {
            if (control && control->cancel.load(std::memory_order_relaxed)) {
                finish();
                return false;
            }
            n = file->read(block.data(), qint64(block.size()));
            if (n <= 0)
                break;
            addData(block.data(), n);
            if (control)
                control->done += n;
        }
        finish();
        if (n < 0 && error)
            *error = file->errorString();
        return n == 0;
    }
    // Read in blocks rather than mapped: a file cut short by another
    // program while it is read must not bring the process down.
    const qint64 size = file->size();
    // Reading from the page cache takes a small part of the time parsing does.
    const qint64 readShare = size / 8;
    if (control) {
        control->done = 0;
        control->total = readShare + size;
    }
    FileBuffer buffer(size_t(size) + 1);
    qint64 got = 0;
    constexpr qint64 block = 4 << 20;
    for (;;) {
        if (control && control->cancel.load(std::memory_order_relaxed)) {
            finish();
            return false;
        }
        // One byte past the size: a file that grew is seen.
        const qint64 want = std::min(block, size + 1 - got);
        const qint64 n = want > 0 ? file->read(buffer.data + got, want) : 0;
        if (n < 0) {
            if (error)
                *error = file->errorString();
            finish();
            return false;
        }
        got += n;
        if (control && size > 0)
            control->done = qint64(double(std::min(got, size)) / double(size) * double(readShare));
        if (n == 0 || got > size)
            break;
    }
    if (got != size || file->size() != size) {
        if (error)
            *error = changedWhileReadText();
        finish();
        return false;
    }
    if (control)
        control->done = readShare;
    readAllWith(buffer.data, size, control);
    if (control && control->cancel.load(std::memory_order_relaxed))
        return false;
    if (file->size() != size) {
        if (error)
            *error = changedWhileReadText();
        return false;
    }
    return true;
}

void GcodeReader::readAll(const char *data, qint64 size)
{
    readAllWith(data, size, nullptr);
}

void GcodeReader::releaseVertices()
{
    Positions().swap(xyz);
    Features().swap(kinds);
    for (Channel &c : channels)
        Codes().swap(c.codes);
    Times().swap(times);
}

void GcodeReader::releasePositions()
{
    Positions().swap(xyz);
}

GcodeReader::Parser *GcodeReader::newParser(const State &start) const
{
    Parser *p = new Parser;
    p->store = mode == Mode::Toolpath;
    p->trackVertices = mode == Mode::Toolpath;
    p->machine = &machine;
    p->st = start;
    p->begin();
    return p;
}

void GcodeReader::addData(const char *data, qint64 size)
{
    if (finished || size <= 0)
        return;
    if (!stream)
        stream.reset(newParser(State()));
    Parser &ps = *stream;
    const char *p = data;
    const char *end = data + size;
    if (!partial.empty() || partialOverlong) {
        const char *nl = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)));
        const char *stop = nl ? nl : end;
        if (!partialOverlong && qint64(partial.size()) + (stop - p) <= maxLineLength)
            partial.insert(partial.end(), p, stop);
        else {
            partialOverlong = true;
            partial.clear();
        }
        if (!nl)
            return;
        ++ps.sum.lines;
        if (partialOverlong)
            ++ps.sum.overlongLines;
        else
            ps.parseLine(partial.data(), partial.data() + partial.size());
        partial.clear();
        partialOverlong = false;
        p = nl + 1;
    }
    const char *lastNl = static_cast<const char *>(memrchr(p, '\n', size_t(end - p)));
    if (lastNl) {
        ps.run(p, lastNl + 1, false);
        p = lastNl + 1;
    }
    if (p < end) {
        if (end - p <= maxLineLength)
            partial.assign(p, end);
        else
            partialOverlong = true;
    }
}

void GcodeReader::finish()
{
    if (finished)
        return;
    finished = true;
    std::vector<Chunk> chunks(1);
    chunks[0].parser.reset(stream ? stream.release() : newParser(State()));
    // A last line without its line end was cut off while being written.
    chunks[0].parser->sum.cutOffLastLine = !partial.empty() || partialOverlong;
    partial.clear();
    partial.shrink_to_fit();
    partialOverlong = false;
    join(chunks);
}

void GcodeReader::Parser::parseLine(const char *begin, const char *end)
{
    if (end > begin && end[-1] == '\r')
        --end;
    while (begin < end && isSpace(*begin))
        ++begin;
    if (begin == end)
        return;
    if (*begin == ';') {
        comment(begin + 1, end);
        return;
    }
    // The code ends at a comment or a checksum; the word parser stops there
    // too, so the line is scanned once.
    const char *codeEnd = end;
    const char *p = begin;
    if (upper(*p) == 'N') { // line number
        ++p;
        while (p < end && *p >= '0' && *p <= '9')
            ++p;
        while (p < end && isSpace(*p))
            ++p;
        if (p == end || isCodeEnd(*p))
            return;
    }
    const char letter = upper(*p);
    int code = 0;
    const char *q = p + 1;
    const auto r = std::from_chars(q, codeEnd, code);
    if (!isLetter(*p) || r.ec != std::errc() || r.ptr == q || code < 0) {
        ++sum.garbageLines;
        return;
    }
    q = r.ptr;
    if (q < codeEnd && *q == '.') { // sub-codes such as G29.1
        ++sum.skippedCommands;
        return;
    }
    if (q < codeEnd && !isSpace(*q) && !isLetter(*q) && !isCodeEnd(*q)) {
        ++sum.garbageLines;
        return;
    }
    const auto words = [&](Words &w) {
        if (w.parse(q, codeEnd))
            return true;
        ++sum.garbageLines;
        return false;
    };
    Words w;
    if (letter == 'G') {
        switch (code) {
        case 0:
        case 1:
        case 2:
        case 3:
            if (words(w))
                move(w, code < 2 ? 0 : code);
            return;
        case 28:
            if (words(w))
                home(w);
            return;
        case 90:
            st.relativeXyz = st.relativeE = false;
            return;
        case 91:
            st.relativeXyz = st.relativeE = true;
            return;
        case 92:
            if (words(w))
                setPosition(w);
            return;
        case 4: // dwell: P in ms, S in s
            if (w.parse(q, codeEnd)) {
                const double s = w.has('P') ? w.of('P') / 1000 : w.has('S') ? w.of('S') : 0;
                if (s > 0 && s < 1e6)
                    pendingExtra += s;
            }
            break;
        default:
            break;
        }
    } else if (letter == 'M') {
        switch (code) {
        case 82:
        case 83:
            st.relativeE = code == 83;
            return;
        case 104:
        case 109:
            if (w.parse(q, codeEnd) && (w.has('S') || w.has('R'))) {
                const double t = w.has('S') ? w.of('S') : w.of('R');
                if (t < 0) {
                    ++sum.badTemperatures;
                } else {
                    sum.range[int(View::Temperature)].add(float(t));
                    if (store)
                        addRun(temperatures, float(t));
                }
            }
            break;
        case 106:
        case 107: {
            double s = 0;
            if (code == 106) {
                if (!w.parse(q, codeEnd))
                    break;
                s = w.has('S') ? w.of('S') : 255;
            }
            if (s < 0 || s > 255) {
                ++sum.badFans;
            } else {
                const float percent = float(s / 255 * 100);
                sum.range[int(View::Fan)].add(percent);
                if (store)
                    addRun(fans, percent);
            }
            break;
        }
        default:
            break;
        }
    } else if (letter != 'T') {
        ++sum.garbageLines;
        return;
    }
    ++sum.skippedCommands;
}

void GcodeReader::Parser::comment(const char *begin, const char *end)
{
    while (end > begin && isSpace(end[-1]))
        --end;
    if (begin == end)
        return;
    int n = 0;
    switch (*begin) {
    case 'L':
        if (startsWith(begin, end, "LAYER:")) {
            if (parseInt(begin + 6, end, &n))
                openLayer(n, true, false);
        } else if (startsWith(begin, end, "LAYER_CHANGE")) {
            // Other slicers mark each layer without a number; in a spiral the
            // height rises on every move, so only the marks tell the layers.
            openLayer(0, true, true);
        } else if (startsWith(begin, end, "LAYER_COUNT:")) {
            if (parseInt(begin + 12, end, &n) && n >= 0)
                sum.declaredLayerCount = n;
        }
        return;
    case 'T':
        if (startsWith(begin, end, "TYPE:")) {
            st.type = featureOfName(begin + 5, end);
            sawType = true;
        } else
            figures.readComment(begin, end);
        return;
    case 'W':
        if (startsWith(begin, end, "WIDTH:") && parseFloatComment(begin + 6, end, &st.width)) {
            sawWidth = true;
            if (store)
                addRun(widths, st.width);
        }
        return;
    case 'H':
        if (startsWith(begin, end, "HEIGHT:") && parseFloatComment(begin + 7, end, &st.height)) {
            sawHeight = true;
            if (store)
                addRun(heights, st.height);
        }
        return;
    case 'F':
        figures.readComment(begin, end);
        return;
    case ' ':
        if (startsWith(begin, end, " FEATURE:") || startsWith(begin, end, " feature ")) {
            // Bambu Studio, Simplify3D
            st.type = featureOfName(begin + 9, end);
            sawType = true;
        } else if (startsWith(begin, end, " LINE_WIDTH:")) {
            if (parseFloatComment(begin + 12, end, &st.width)) {
                sawWidth = true;
                if (store)
                    addRun(widths, st.width);
            }
        } else
            figures.readComment(begin, end);
        return;
    default:
        return;
    }
}

void GcodeReader::Parser::openLayer(int number, bool marker, bool counted)
{
    if (marker && !st.layerMarkers) {
        // Layers guessed from Z before the first marker (a purge line in
        // the start code) join the first marked layer.
        st.layerMarkers = true;
        layers.clear();
        clearedLayers = true;
    }
    LayerStart l;
    l.layer.number = counted ? 0 : number;
    l.layer.z = float(st.pos[2]);
    l.layer.line = sum.lines;
    l.counted = counted;
    l.first = st.anyVertex ? vertices() - 1 : noVertex;
    l.previousEnd = vertices();
    layers.push_back(l);
    st.haveLayer = true;
    st.layerKnown = true;
    st.layerNumber = l.layer.number;
    st.layerZ = l.layer.z;
    st.layerZFixed = false;
}

void GcodeReader::Parser::pushVertex(Feature feature, float feed, float de)
{
    if (!trackVertices)
        return;
    st.anyVertex = true;
    if (!store)
        return;
    xyz.push_back(float(st.pos[0]));
    xyz.push_back(float(st.pos[1]));
    xyz.push_back(float(st.pos[2]));
    kinds.push_back(feature);
    feeds.push_back(feed);
    extruded.push_back(de);
    if (pendingExtra > 0)
        waits.push_back({quint32(kinds.size() - 1), float(pendingExtra)});
    pendingExtra = 0;
}

void GcodeReader::Parser::move(const Words &w, int arcCode)
{
    if (w.has('F')) {
        const double f = w.of('F');
        if (f > 0)
            st.feed = f / 60;
        else
            ++sum.badFeeds;
    }
    double next[3];
    for (int i = 0; i < 3; ++i)
        next[i] = w.hasAxis(i) ? (st.relativeXyz ? st.pos[i] + w.axis(i) : w.axis(i)) : st.pos[i];
    double de = 0;
    if (w.has('E')) {
        const double v = w.of('E');
        if (st.relativeE) {
            de = v;
            st.e += v;
        } else {
            if (eFromStart)
                dependsOnStartE = true;
            de = v - st.e;
            st.e = v;
            eFromStart = false;
        }
    }
    sum.filamentMm += de;
    double cx = 0, cy = 0;
    if (arcCode && arcCentre(arcCode, w, st.pos, next, &cx, &cy)
        && followArc(arcCode, cx, cy, next, de))
        return;
    step(next, de);
}

// G2 (clockwise, arcCode 2) and G3 in the XY plane around (cx, cy), a full
// circle when the end is the start, Z and E spread evenly. Cut into pieces
// of at most 1 mm and 10 degrees. False when the start is the centre; the
// move is then taken as a straight one.
bool GcodeReader::Parser::followArc(int arcCode, double cx, double cy, const double next[3],
                                    double de)
{
    const double *pos = st.pos;
    const double radius = std::hypot(pos[0] - cx, pos[1] - cy);
    if (!(radius > 1e-9) || !std::isfinite(radius))
        return false;
    const double a0 = std::atan2(pos[1] - cy, pos[0] - cx);
    double sweep = std::atan2(next[1] - cy, next[0] - cx) - a0;
    if (arcCode == 2) {
        if (sweep >= -1e-9)
            sweep -= 2 * M_PI;
    } else if (sweep <= 1e-9) {
        sweep += 2 * M_PI;
    }
    const double byLength = std::ceil(std::fabs(sweep) * radius / 1.0);
    const double byAngle = std::ceil(std::fabs(sweep) / (M_PI / 18));
    // A huge radius must not make millions of pieces.
    const int pieces = int(std::min(4096.0, std::max({1.0, byLength, byAngle})));
    const double z0 = pos[2];
    for (int k = 1; k <= pieces; ++k) {
        double piece[3];
        if (k == pieces) {
            std::copy(next, next + 3, piece);
        } else {
            const double a = a0 + sweep * k / pieces;
            piece[0] = cx + radius * std::cos(a);
            piece[1] = cy + radius * std::sin(a);
            piece[2] = z0 + (next[2] - z0) * k / pieces;
        }
        step(piece, de / pieces);
    }
    return true;
}

void GcodeReader::Parser::step(const double next[3], double de)
{
    double *pos = st.pos;
    const bool moved = next[0] != pos[0] || next[1] != pos[1] || next[2] != pos[2];
    if (!moved) {
        if (de < 0)
            ++sum.retractions;
        else if (de > 0)
            ++sum.primes;
        if (de != 0) {
            const MachineLimits &m = *machine;
            const double v = std::min(feedNow(), m.maxFeedrate[3]);
            const double a = std::min(m.retractAcceleration, m.maxAcceleration[3]);
            const double jerk = std::min(v, m.jerkE / 2);
            pendingExtra += trapezoidSeconds(std::fabs(de), jerk, v, jerk, a);
        }
        return;
    }
    if (st.feed < 0)
        ++sum.defaultFeedMoves;
    const float feed = float(feedNow());
    const double dx = next[0] - pos[0], dy = next[1] - pos[1], dz = next[2] - pos[2];
    const double length = std::sqrt(dx * dx + dy * dy + dz * dz);
    if (trackVertices && !st.anyVertex) {
        // Where the head was before its first move: no segment ends here,
        // so the time waiting goes to the first one.
        const double waiting = pendingExtra;
        pendingExtra = 0;
        pushVertex(Travel, 0, 0);
        pendingExtra = waiting;
    }
    if (de > 0) {
        if (!st.layerMarkers && (!st.haveLayer || std::fabs(next[2] - double(st.layerZ)) > 1e-4))
            openLayer(0, false, true);
        Feature feature = st.type < FeatureCount ? Feature(st.type) : OtherExtrusion;
        if (st.layerMarkers && st.haveLayer && st.layerNumber < 0)
            feature = Raft;
        ++sum.extrusionMoves;
        sum.extrudedMm += de;
        sum.featureFilamentMm[feature] += de;
        sum.featurePathMm[feature] += length;
        sum.extrusionExtent.add(pos);
        sum.extrusionExtent.add(next);
        std::copy(next, next + 3, pos);
        pushVertex(feature, feed, float(de));
        if (st.haveLayer) {
            if (!layers.empty())
                ++layers.back().layer.extrusionMoves;
            if (!st.layerZFixed) {
                st.layerZ = float(pos[2]);
                st.layerZFixed = true;
                if (!layers.empty())
                    layers.back().layer.z = st.layerZ;
            }
        }
    } else {
        ++sum.travelMoves;
        sum.featurePathMm[Travel] += length;
        sum.travelExtent.add(next);
        std::copy(next, next + 3, pos);
        pushVertex(Travel, feed, float(de));
        if (st.haveLayer && !st.layerZFixed) {
            st.layerZ = float(pos[2]);
            if (!layers.empty())
                layers.back().layer.z = st.layerZ;
        }
    }
}

void GcodeReader::Parser::setPosition(const Words &w)
{
    const bool all = !w.anyXyzE();
    for (int i = 0; i < 3; ++i)
        if (all || w.hasAxis(i))
            st.pos[i] = all ? 0 : w.axis(i);
    if (all || w.has('E')) {
        st.e = all ? 0 : w.of('E');
        eFromStart = false;
    }
    // The head did not move: the next move starts a fresh piece of the
    // polyline, joined to the old one by a travel segment.
    if (st.anyVertex && (all || w.anyXyz()))
        pushVertex(Travel, 0, 0);
}

void GcodeReader::Parser::home(const Words &w)
{
    const bool all = !w.anyXyz();
    for (int i = 0; i < 3; ++i)
        if (all || w.hasAxis(i))
            st.pos[i] = 0;
    if (st.anyVertex)
        pushVertex(Travel, 0, 0);
}

namespace {

// Runs `work(i)` for i in [0, n) on up to `threads` threads.
template<typename Work> void parallelFor(int n, int threads, const Work &work)
{
    threads = std::max(1, std::min(threads, n));
    if (threads == 1) {
        for (int i = 0; i < n; ++i)
            work(i);
        return;
    }
    std::atomic<int> next {0};
    const auto loop = [&] {
        for (int i = next++; i < n; i = next++)
            work(i);
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t)
        pool.emplace_back(loop);
    loop();
    for (std::thread &t : pool)
        t.join();
}

const char *lineStartAtOrAfter(const char *data, const char *p, const char *end)
{
    if (p <= data)
        return data;
    if (p[-1] == '\n')
        return p;
    const char *nl = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)));
    return nl ? nl + 1 : end;
}

int threadsFor(int asked)
{
    if (asked > 0)
        return asked;
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

} // namespace

// The state at `begin`, from the text just before it: parsed from a state
// of unknowns (with the modes and habits seen at the file's head) over a
// window that grows until every value the chunk starts with is known.
GcodeReader::State GcodeReader::guessStart(const char *data, const char *begin, const State &head,
                                           qint64 chunkBytes, bool *guessedE) const
{
    // Small chunks (in tests) look back less far, so guesses also miss.
    const qint64 firstWindow = std::clamp<qint64>(chunkBytes / 4, 64, 64 << 10);
    // Beyond this a value the text does not give (no F word at all, say)
    // is taken from the head; the join parses the chunk again if wrong.
    const qint64 lastWindow = std::min<qint64>(1 << 20, std::max<qint64>(16 * firstWindow, 1024));
    for (qint64 window = firstWindow;; window *= 4) {
        const char *from
            = lineStartAtOrAfter(data, begin - std::min<qint64>(window, begin - data), begin);
        State s;
        const bool fromStart = from == data;
        if (!fromStart) {
            const double nan = std::nan("");
            s.pos[0] = s.pos[1] = s.pos[2] = nan;
            s.e = nan;
            s.feed = -2; // unknown
            s.relativeXyz = head.relativeXyz;
            s.relativeE = head.relativeE;
            s.type = head.type == FeatureCount ? quint8(FeatureCount) : head.type;
            s.width = head.width < 0 ? -1 : std::nanf("");
            s.height = head.height < 0 ? -1 : std::nanf("");
            s.layerMarkers = head.layerMarkers;
            s.layerKnown = !head.layerMarkers;
            s.anyVertex = mode == Mode::Toolpath;
        }
        std::unique_ptr<Parser> warm(newParser(s));
        warm->store = false;
        warm->run(from, begin, false);
        const State &w = warm->st;
        const bool known = !std::isnan(w.pos[0]) && !std::isnan(w.pos[1]) && !std::isnan(w.pos[2])
            && w.feed != -2 && w.type != FeatureCount && w.width != -1 && w.height != -1
            && w.layerKnown && (!w.haveLayer || !std::isnan(w.layerZ))
            && (w.relativeE || !std::isnan(w.e));
        if (known || fromStart || window >= lastWindow) {
            *guessedE = !std::isnan(w.e);
            State guess = w;
            if (guess.feed == -2)
                guess.feed = head.feed;
            if (guess.type == FeatureCount)
                guess.type = OtherExtrusion;
            if (guess.width == -1)
                guess.width = std::nanf("");
            if (guess.height == -1)
                guess.height = std::nanf("");
            return guess;
        }
    }
}

void GcodeReader::readAllWith(const char *data, qint64 size, Control *control)
{
    if (finished)
        return;
    finished = true;
    stream.reset();
    const int threads = threadsFor(threadCount);
    // A few chunks a thread, so that a thread held up elsewhere does not
    // hold up the read; with one thread, one chunk.
    const int perThread = threads > 1 ? 3 : 1;
    const qint64 step = chunkSize > 0
        ? chunkSize
        : std::max<qint64>(1 << 20, (size + threads * perThread - 1) / (threads * perThread));
    std::vector<Chunk> chunks;
    const char *end = data + size;
    for (const char *p = data; p < end;) {
        const char *cut
            = size_t(end - p) > size_t(step) ? lineStartAtOrAfter(data, p + step, end) : end;
        Chunk c;
        c.begin = p;
        c.end = cut;
        c.last = cut == end;
        chunks.push_back(std::move(c));
        p = cut;
    }
    if (chunks.empty()) {
        chunks.resize(1);
        chunks[0].parser.reset(newParser(State()));
        join(chunks);
        return;
    }
    // What the head of the file says about the modes and comments it uses.
    State head;
    if (chunks.size() > 1) {
        std::unique_ptr<Parser> h(newParser(State()));
        h->store = false;
        const qint64 headBytes = std::min<qint64>({size, 256 << 10, step});
        h->run(data, lineStartAtOrAfter(data, data + headBytes, end), false);
        head = h->st;
        if (h->sawType || head.type != OtherExtrusion)
            head.type = FeatureCount;
        head.width = h->sawWidth ? -1 : std::nanf("");
        head.height = h->sawHeight ? -1 : std::nanf("");
    }
    std::atomic<bool> cancelled {false};
    parallelFor(int(chunks.size()), threads, [&](int k) {
        if (cancelled || (control && control->cancel.load(std::memory_order_relaxed))) {
            cancelled = true;
            return;
        }
        Chunk &c = chunks[size_t(k)];
        if (k > 0)
            c.start = guessStart(data, c.begin, head, step, &c.guessedE);
        else
            c.guessedE = true;
        c.parser.reset(newParser(c.start));
        c.parser->control = control;
        c.parser->reserveFor(c.end - c.begin);
        if (!c.parser->run(c.begin, c.end, c.last))
            cancelled = true;
    });
    if (cancelled) {
        sum = Summary();
        return;
    }
    join(chunks, data, size);
}

void GcodeReader::join(std::vector<Chunk> &chunks, const char *data, qint64 size)
{
    // Each chunk against the state the one before it ended in: parsed again
    // from that state where the guess was wrong.
    State actual = chunks[0].parser->st;
    bool eExact = true;
    const int chunkCount = int(chunks.size());
    int again = 0;
    for (size_t k = 1; k < chunks.size(); ++k) {
        Chunk &c = chunks[k];
        const bool withE = c.guessedE && eExact;
        bool good = c.start.sameAs(actual, withE) && (withE || !c.parser->dependsOnStartE);
        // A chunk that took an absolute E against an E not known exactly
        // (relative E since the last reset, all of it before this chunk):
        // the file is read in one piece instead.
        const auto readWhole = [&] {
            chunks.resize(1);
            chunks[0].begin = data;
            chunks[0].end = data + size;
            chunks[0].parser.reset(newParser(State()));
            chunks[0].parser->reserveFor(size);
            chunks[0].parser->run(data, data + size, true);
            again = chunkCount;
        };
        bool startExact = withE;
        if (!good) {
            if (c.parser->dependsOnStartE && !eExact) {
                readWhole();
                break;
            }
            ++again;
            c.parser.reset(newParser(actual));
            c.parser->reserveFor(c.end - c.begin);
            c.parser->run(c.begin, c.end, c.last);
            startExact = eExact;
            if (c.parser->dependsOnStartE && !startExact) {
                readWhole();
                break;
            }
        }
        eExact = c.parser->eFromStart ? startExact : true;
        actual = c.parser->st;
    }
    Inputs inputs;
    takeChunks(chunks, inputs);
    sum.chunks = chunkCount;
    sum.chunksParsedAgain = again;
    if (mode == Mode::Toolpath)
        deriveViews(inputs);
    if (mode == Mode::SummaryOnly && layerList.size() > 1)
        layerList.erase(layerList.begin(), layerList.end() - 1);
    layerList.shrink_to_fit();
}

namespace {

void appendRuns(std::vector<GcodeReader::Run> &into, const std::vector<GcodeReader::Run> &runs,
                qint64 offset)
{
    for (const GcodeReader::Run &r : runs) {
        const quint32 v = quint32(r.vertex + offset);
        if (!into.empty() && into.back().vertex == v)
            into.pop_back();
        if (into.empty() || !same(into.back().value, r.value))
            into.push_back({v, r.value});
    }
}

void addExtent(GcodeReader::Extent &into, const GcodeReader::Extent &e)
{
    if (!e.valid)
        return;
    into.add(e.min);
    into.add(e.max);
}

} // namespace

void GcodeReader::takeChunks(std::vector<Chunk> &chunks, Inputs &inputs)
{
    sum = Summary();
    layerList.clear();
    fanRuns.clear();
    temperatureRuns.clear();
    std::vector<qint64> offsets(chunks.size() + 1, 0);
    for (size_t k = 0; k < chunks.size(); ++k)
        offsets[k + 1] = offsets[k] + chunks[k].parser->vertices();
    const qint64 n = offsets.back();
    Inputs *in = &inputs;
    const bool store = mode == Mode::Toolpath;
    if (store) {
        xyz = Positions(size_t(3 * n));
        kinds = Features(size_t(n));
        in->feeds = FloatArray(size_t(n));
        in->extruded = FloatArray(size_t(n));
        parallelFor(int(chunks.size()), threadsFor(threadCount), [&](int k) {
            Parser &p = *chunks[size_t(k)].parser;
            const size_t o = size_t(offsets[size_t(k)]);
            std::copy(p.xyz.begin(), p.xyz.end(), xyz.begin() + 3 * o);
            std::copy(p.kinds.begin(), p.kinds.end(), kinds.begin() + o);
            std::copy(p.feeds.begin(), p.feeds.end(), in->feeds.begin() + o);
            std::copy(p.extruded.begin(), p.extruded.end(), in->extruded.begin() + o);
            Positions().swap(p.xyz);
            Features().swap(p.kinds);
            FloatArray().swap(p.feeds);
            FloatArray().swap(p.extruded);
        });
    }
    double carried = 0; // E-only time waiting for the next segment
    qint64 linesBefore = 0;
    GcodeFigures figures;
    for (size_t k = 0; k < chunks.size(); ++k) {
        Parser &p = *chunks[k].parser;
        const qint64 o = offsets[k];
        const Summary &s = p.sum;
        sum.extrusionMoves += s.extrusionMoves;
        sum.travelMoves += s.travelMoves;
        sum.retractions += s.retractions;
        sum.primes += s.primes;
        sum.filamentMm += s.filamentMm;
        sum.extrudedMm += s.extrudedMm;
        for (int f = 0; f < FeatureCount; ++f) {
            sum.featureFilamentMm[f] += s.featureFilamentMm[f];
            sum.featurePathMm[f] += s.featurePathMm[f];
        }
        addExtent(sum.travelExtent, s.travelExtent);
        addExtent(sum.extrusionExtent, s.extrusionExtent);
        sum.lines += s.lines;
        sum.garbageLines += s.garbageLines;
        sum.skippedCommands += s.skippedCommands;
        sum.overlongLines += s.overlongLines;
        sum.cutOffLastLine = s.cutOffLastLine;
        sum.defaultFeedMoves += s.defaultFeedMoves;
        sum.badFeeds += s.badFeeds;
        sum.badTemperatures += s.badTemperatures;
        sum.badFans += s.badFans;
        for (View v : {View::Fan, View::Temperature}) {
            const Range &r = s.range[int(v)];
            if (r.valid) {
                sum.range[int(v)].add(r.min);
                sum.range[int(v)].add(r.max);
            }
        }
        if (s.declaredLayerCount >= 0)
            sum.declaredLayerCount = s.declaredLayerCount;
        figures.merge(p.figures);
        appendRuns(fanRuns, p.fans, o);
        appendRuns(temperatureRuns, p.temperatures, o);
        appendRuns(in->widths, p.widths, o);
        appendRuns(in->heights, p.heights, o);
        // The first segment of the chunk (past the head's starting point
        // when the first move is in it).
        const qint64 first = o + (chunks[k].start.anyVertex ? 0 : 1);
        if (store && first < offsets[k + 1]) {
            if (carried > 0) {
                if (!p.waits.empty() && qint64(p.waits.front().vertex) + o == first)
                    p.waits.front().value = float(carried + double(p.waits.front().value));
                else
                    in->waits.push_back({quint32(first), float(carried)});
            }
            carried = 0;
        }
        for (const Run &w : p.waits)
            in->waits.push_back({quint32(w.vertex + o), w.value});
        carried += p.pendingExtra;
        if (p.clearedLayers)
            layerList.clear();
        for (const Parser::LayerStart &l : p.layers) {
            if (l.continued) {
                if (layerList.empty())
                    continue; // cannot happen after a good join
                Layer &last = layerList.back();
                last.z = l.layer.z;
                last.extrusionMoves += l.layer.extrusionMoves;
                continue;
            }
            if (!layerList.empty())
                layerList.back().endVertex = quint32(o + l.previousEnd);
            Layer layer = l.layer;
            // The first layer holds what came before it (a purge line).
            layer.firstVertex
                = l.first == Parser::noVertex || layerList.empty() ? 0 : quint32(o + l.first);
            layer.number = l.counted ? int(layerList.size()) : l.layer.number;
            layer.line += linesBefore;
            layerList.push_back(layer);
        }
        sum.layerMarkers = p.st.layerMarkers;
        linesBefore += s.lines;
    }
    if (!layerList.empty())
        layerList.back().endVertex = quint32(n);
    sum.layerCount = int(layerList.size());
    for (const Layer &l : layerList)
        sum.extrudingLayerCount += l.extrusionMoves > 0;
    sum.stated = figures.checked();
    trailingSeconds = carried;
    chunks.clear();
}

namespace {

// The distinct values of one view, while there are few.
struct Distinct
{
    std::vector<float> values; // sorted
    bool overflow = false;
    float min = 0, max = 0;
    bool any = false;
    float lastAdded = std::nanf("");

    void add(float v)
    {
        if (!any || v < min)
            min = v;
        if (!any || v > max)
            max = v;
        any = true;
        if (overflow || v == lastAdded)
            return;
        lastAdded = v;
        const auto it = std::lower_bound(values.begin(), values.end(), v);
        if (it != values.end() && *it == v)
            return;
        if (values.size() >= 255) {
            overflow = true;
            values.clear();
            return;
        }
        values.insert(it, v);
    }
    void merge(const Distinct &o)
    {
        if (!o.any)
            return;
        const float lo = min, hi = max;
        const bool had = any;
        if (!o.overflow)
            for (float v : o.values)
                add(v);
        else
            overflow = true, values.clear();
        min = had ? std::min(lo, o.min) : o.min;
        max = had ? std::max(hi, o.max) : o.max;
        any = true;
    }
};

// Values into bytes: the table of exact values, or 255 even steps.
struct Coder
{
    bool exact = true;
    float min = 0, step = 0;
    std::vector<float> table;

    explicit Coder(const Distinct &d)
    {
        table.push_back(std::nanf(""));
        exact = !d.overflow;
        if (exact) {
            table.insert(table.end(), d.values.begin(), d.values.end());
            return;
        }
        min = d.min;
        step = (d.max - d.min) / 254;
        for (int c = 1; c <= 255; ++c)
            table.push_back(min + float(c - 1) * step);
    }
    quint8 code(float v) const
    {
        if (std::isnan(v))
            return 0;
        if (exact) {
            const auto it = std::lower_bound(table.begin() + 1, table.end(), v);
            return it == table.end() ? quint8(table.size() - 1) : quint8(it - table.begin());
        }
        if (!(step > 0))
            return 1;
        return quint8(1 + std::lround(std::clamp((v - min) / step, 0.0f, 254.0f)));
    }
};

// A run list walked forward: the value in force at each vertex.
struct RunCursor
{
    const std::vector<GcodeReader::Run> &runs;
    size_t next = 0;
    float value = std::nanf("");
    // At `from`: the run in force there taken (for at()), or, for
    // startsAt(), the first run starting at or after it.
    RunCursor(const std::vector<GcodeReader::Run> &runs, qint64 from, bool inForce = true)
        : runs(runs)
    {
        next = size_t(std::lower_bound(
                          runs.begin(), runs.end(), from,
                          [](const GcodeReader::Run &r, qint64 v) { return qint64(r.vertex) < v; })
                      - runs.begin());
        if (inForce && next < runs.size() && qint64(runs[next].vertex) == from)
            ++next;
        if (inForce && next > 0)
            value = runs[next - 1].value;
    }
    float at(qint64 v)
    {
        while (next < runs.size() && qint64(runs[next].vertex) <= v)
            value = runs[next++].value;
        return value;
    }
    // True when a run starts at v (runs visited in order); its value in `value`.
    bool startsAt(qint64 v)
    {
        while (next < runs.size() && qint64(runs[next].vertex) < v)
            ++next;
        if (next < runs.size() && qint64(runs[next].vertex) == v) {
            value = runs[next++].value;
            return true;
        }
        return false;
    }
};

} // namespace

// Per block of segments (the moves before the first layer, then each
// layer): the time of every move, planned as the firmware would, and the
// views' values; in two passes so the values can be coded against the
// whole file's table. The first pass leaves each extrusion's cross-section
// where its E was, so the second needs no lengths.
void GcodeReader::deriveViews(Inputs &in)
{
    const qint64 n = vertexCount();
    struct Block
    {
        qint64 begin = 1, end = 1; // segments [begin, end)
        int layer = -1;
        float stepZ = std::nanf(""); // the layer's height
    };
    std::vector<Block> blocks;
    {
        Block pre;
        pre.end = layerList.empty() ? n : qint64(layerList[0].firstVertex) + 1;
        blocks.push_back(pre);
        for (size_t i = 0; i < layerList.size(); ++i) {
            Block b;
            b.begin = std::max<qint64>(1, qint64(layerList[i].firstVertex) + 1);
            b.end = std::max(b.begin, qint64(layerList[i].endVertex));
            b.layer = int(i);
            const float below = i ? layerList[i - 1].z : 0;
            const float dz = layerList[i].z - below;
            if (dz > 1e-6f)
                b.stepZ = dz;
            blocks.push_back(b);
        }
    }
    times = Times(size_t(n));
    if (n > 0)
        times[0] = qfloat16(0.0f);
    const MachineLimits &m = machine;
    const double filamentArea = M_PI * filamentDiameter * filamentDiameter / 4;
    const float *p = xyz.data();
    float *section = in.extruded.data();
    const float *feeds = in.feeds.data();
    const Feature *kind = kinds.data();

    // The views' values of segment v: speed, width, height, flow.
    const auto values = [&](qint64 v, const Block &b, RunCursor &w, RunCursor &h, float out[4]) {
        const float nan = std::nanf("");
        out[0] = out[1] = out[2] = out[3] = nan;
        const float feed = feeds[v];
        if (!(feed > 0))
            return false;
        out[0] = feed;
        const float cw = w.at(v), ch = h.at(v);
        const float a = section[v];
        if (kind[v] == Travel || !(a > 0))
            return false;
        const float height = !std::isnan(ch) ? ch : b.layer >= 0 ? b.stepZ : p[3 * v + 2];
        out[2] = height;
        if (!std::isnan(cw))
            out[1] = cw;
        else if (height > 0)
            out[1] = a / height + height * float(1 - M_PI / 4);
        out[3] = a * feed;
        return true;
    };

    const int threads = threadsFor(threadCount);
    struct Partial
    {
        Distinct distinct[4];
        Range range[4];
        double seconds = 0;
        double featureSeconds[FeatureCount] = {};
    };
    std::vector<Partial> partials(blocks.size());
    // Per segment while planning: length, acceleration, nominal speed, the
    // most it may enter with, the entry planned, the speed it may start or
    // stop at from rest.
    struct Plan
    {
        float length, accel, nominal, maxEntry, entry, safe;
        bool chained; // joined to the segment before without a stop
    };
    parallelFor(int(blocks.size()), threads, [&](int bi) {
        const Block &b = blocks[size_t(bi)];
        Partial &part = partials[size_t(bi)];
        const qint64 count = b.end - b.begin;
        if (count <= 0)
            return;
        std::vector<Plan> plan(static_cast<size_t>(count));
        RunCursor waits(in.waits, b.begin, false);
        double prevU[4] = {0, 0, 0, 0};
        double prevNominal = 0;
        bool prevValid = false;
        for (qint64 i = 0; i < count; ++i) {
            const qint64 v = b.begin + i;
            Plan &pl = plan[size_t(i)];
            pl = Plan {0, 0, 0, 0, 0, 0, false};
            if (waits.startsAt(v))
                prevValid = false;
            const double feed = feeds[v];
            const double d[4]
                = {double(p[3 * v]) - p[3 * v - 3], double(p[3 * v + 1]) - p[3 * v - 2],
                   double(p[3 * v + 2]) - p[3 * v - 1], double(section[v])};
            const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            if (!(feed > 0) || !(length > 0)) {
                prevValid = false; // the head jumped (G92, G28): no move
                section[v] = 0;
                continue;
            }
            section[v] = d[3] > 0 ? float(filamentArea * d[3] / length) : 0;
            const double inv = 1 / length;
            double nominal = feed;
            double accel = m.acceleration;
            for (int a = 0; a < 4; ++a) {
                const double share = std::fabs(d[a]) * inv;
                if (share * nominal > m.maxFeedrate[a])
                    nominal = m.maxFeedrate[a] / share;
                if (share * accel > m.maxAcceleration[a])
                    accel = m.maxAcceleration[a] / share;
            }
            double u[4];
            for (int a = 0; a < 4; ++a)
                u[a] = d[a] * inv * nominal;
            double safe = m.jerkXY / 2;
            if (std::fabs(u[2]) > m.jerkZ / 2)
                safe = std::min(safe, m.jerkZ / 2);
            if (std::fabs(u[3]) > m.jerkE / 2)
                safe = std::min(safe, m.jerkE / 2);
            safe = std::min(safe, nominal);
            double junction = safe;
            if (prevValid && prevNominal > 1e-4) {
                const double jx = u[0] - prevU[0], jy = u[1] - prevU[1];
                const double xy = std::sqrt(jx * jx + jy * jy);
                double factor = 1;
                if (xy > m.jerkXY)
                    factor = m.jerkXY / xy;
                const double jz = std::fabs(u[2] - prevU[2]), je = std::fabs(u[3] - prevU[3]);
                if (jz > m.jerkZ)
                    factor = std::min(factor, m.jerkZ / jz);
                if (je > m.jerkE)
                    factor = std::min(factor, m.jerkE / je);
                junction = std::max(std::min(prevNominal, nominal * factor), safe);
                junction = std::min(junction, nominal);
                pl.chained = true;
            }
            pl.length = float(length);
            pl.accel = float(accel);
            pl.nominal = float(nominal);
            pl.maxEntry = float(junction);
            pl.safe = float(safe);
            std::copy(u, u + 4, prevU);
            prevNominal = nominal;
            prevValid = true;
        }
        // Backward: each move must be able to slow down to the next one's
        // entry (a stop, at the firmware's slowest, after the last).
        const double stop = m.minimumFeedrate;
        double exit = stop;
        for (qint64 i = count - 1; i >= 0; --i) {
            Plan &pl = plan[size_t(i)];
            if (!(pl.length > 0)) {
                exit = stop;
                continue;
            }
            const double reach = std::sqrt(exit * exit + 2.0 * double(pl.accel) * pl.length);
            pl.entry = float(std::min<double>(pl.maxEntry, reach));
            exit = pl.chained ? double(pl.entry) : double(pl.safe);
        }
        // Forward: and speed up to it.
        for (qint64 i = 1; i < count; ++i) {
            Plan &pl = plan[size_t(i)];
            const Plan &prev = plan[size_t(i - 1)];
            if (!pl.chained || !(prev.length > 0))
                continue;
            const double reach = std::sqrt(double(prev.entry) * prev.entry
                                           + 2.0 * double(prev.accel) * prev.length);
            pl.entry = float(std::min<double>(pl.entry, reach));
        }
        RunCursor w(in.widths, b.begin), h(in.heights, b.begin);
        RunCursor wait(in.waits, b.begin, false);
        double total = 0;
        float vs[4];
        for (qint64 i = 0; i < count; ++i) {
            const qint64 v = b.begin + i;
            const Plan &pl = plan[size_t(i)];
            double t = wait.startsAt(v) ? double(wait.value) : 0.0;
            if (pl.length > 0) {
                const bool chainedNext = i + 1 < count && plan[size_t(i + 1)].chained;
                const double exitSpeed = chainedNext ? double(plan[size_t(i + 1)].entry)
                                                     : (i + 1 < count ? double(pl.safe) : stop);
                t += trapezoidSeconds(pl.length, pl.entry, pl.nominal, exitSpeed, pl.accel);
            }
            if (v + 1 == n)
                t += trailingSeconds;
            times[size_t(v)] = qfloat16(float(t));
            total += t;
            part.featureSeconds[kind[v]] += t;
            const bool extrusion = values(v, b, w, h, vs);
            for (int c = 0; c < 4; ++c)
                if (!std::isnan(vs[c])) {
                    part.distinct[c].add(vs[c]);
                    if (extrusion)
                        part.range[c].add(vs[c]);
                }
        }
        part.seconds = total;
    });
    Distinct distinct[4];
    const View order[4] = {View::Speed, View::Width, View::LayerHeight, View::Flow};
    for (size_t bi = 0; bi < blocks.size(); ++bi) {
        const Partial &part = partials[bi];
        for (int c = 0; c < 4; ++c) {
            distinct[c].merge(part.distinct[c]);
            const Range &r = part.range[c];
            if (r.valid) {
                sum.range[int(order[c])].add(r.min);
                sum.range[int(order[c])].add(r.max);
            }
        }
        sum.seconds += part.seconds;
        for (int f = 0; f < FeatureCount; ++f)
            sum.featureSeconds[f] += part.featureSeconds[f];
        if (blocks[bi].layer >= 0)
            layerList[size_t(blocks[bi].layer)].seconds = part.seconds;
    }
    if (n == 1 || (n == 0 && trailingSeconds > 0)) {
        sum.seconds += trailingSeconds;
        sum.featureSeconds[Travel] += trailingSeconds;
    }
    for (const Layer &l : layerList)
        sum.range[int(View::LayerTime)].add(float(l.seconds));
    std::vector<Coder> coders;
    for (int c = 0; c < 4; ++c) {
        coders.emplace_back(distinct[c]);
        channels[c].codes = Codes(size_t(n));
        if (n > 0)
            channels[c].codes[0] = 0;
        channels[c].table = coders.back().table;
    }
    quint8 *codes[4] = {channels[0].codes.data(), channels[1].codes.data(),
                        channels[2].codes.data(), channels[3].codes.data()};
    parallelFor(int(blocks.size()), threads, [&](int bi) {
        const Block &b = blocks[size_t(bi)];
        RunCursor w(in.widths, b.begin), h(in.heights, b.begin);
        float last[4] = {std::nanf(""), std::nanf(""), std::nanf(""), std::nanf("")};
        quint8 lastCode[4] = {0, 0, 0, 0};
        float vs[4];
        for (qint64 v = b.begin; v < b.end; ++v) {
            values(v, b, w, h, vs);
            for (int c = 0; c < 4; ++c) {
                if (vs[c] != last[c]) { // NaN too: coded as 0 every time
                    last[c] = vs[c];
                    lastCode[c] = coders[size_t(c)].code(vs[c]);
                }
                codes[c][v] = lastCode[c];
            }
        }
    });
}
