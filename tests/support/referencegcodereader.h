#pragma once

// The G-code reader as it was before it read in chunks on several threads:
// one sequential pass in file order, kept as the reference that the
// program's reader must agree with (layers, segments, features, filament,
// extents). Knows the engine's own ";TYPE:" names only.

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

namespace zelttest {

class ReferenceGcodeReader
{
public:
    // What a segment is, from the ";TYPE:" comment in force when it was
    // extruded. Extrusion in a layer numbered below zero is raft.
    enum Feature : quint8 {
        Travel = 0,
        WallOuter,
        WallInner,
        Skin,
        Fill,
        Support,
        SupportInterface,
        Skirt,
        PrimeTower,
        Raft,
        OtherExtrusion, // no ";TYPE:" yet, or one we do not know
        FeatureCount
    };
    // The engine's name for a feature ("WALL-OUTER"); "raft", "travel" and
    // "other" for the ones without a ";TYPE:" of their own.
    static const char *featureName(Feature feature);

    enum class Mode { Toolpath, SummaryOnly };
    using Positions = std::vector<float>;
    using Features = std::vector<Feature>;

    struct Extent
    {
        double min[3] = {0, 0, 0};
        double max[3] = {0, 0, 0};
        bool valid = false;
        void add(const double p[3]);
    };

    struct Summary
    {
        int layerCount = 0; // from ";LAYER:" markers, else from Z changes with extrusion
        int extrudingLayerCount = 0; // of those, layers with at least one extrusion move
        int declaredLayerCount = -1; // ";LAYER_COUNT:", -1 when absent
        bool layerMarkers = false; // layers came from ";LAYER:" markers
        qint64 extrusionMoves = 0; // moves of the head that push filament
        qint64 travelMoves = 0; // moves of the head that do not
        qint64 retractions = 0; // E-only moves backwards
        qint64 primes = 0; // E-only moves forwards
        double filamentMm = 0; // net filament pushed: every E change, retractions included
        double extrudedMm = 0; // filament pushed by extrusion moves alone
        double featureFilamentMm[FeatureCount] = {}; // extrudedMm by feature
        double featurePathMm[FeatureCount] = {}; // length of the head's path by feature
        Extent travelExtent; // end points of travel moves
        Extent extrusionExtent; // both ends of extrusion moves
        qint64 lines = 0; // complete lines read
        qint64 garbageLines = 0; // lines that are not G-code, or commands with bad numbers
        qint64 skippedCommands = 0; // well-formed commands this reader does not follow
        qint64 overlongLines = 0; // lines over maxLineLength, skipped
        bool cutOffLastLine = false; // input ended inside a line, which was ignored
    };

    struct Layer
    {
        int number = 0; // the ";LAYER:" number; the index when found from Z
        float z = 0; // Z of the first extrusion move; the last Z seen if none
        quint32 firstVertex = 0; // the polyline of this layer runs
        quint32 endVertex = 0; // from firstVertex to endVertex - 1
        qint64 extrusionMoves = 0;
    };

    static constexpr int maxLineLength = 4096;

    explicit ReferenceGcodeReader(Mode mode = Mode::Toolpath);

    // Streaming: pieces of any size, then finish() once at the end of input.
    void addData(const char *data, qint64 size);
    void finish();
    void read(const QByteArray &gcode)
    {
        addData(gcode.constData(), gcode.size());
        finish();
    }

    const Summary &summary() const { return sum; }
    const std::vector<Layer> &layers() const { return layerList; }
    // x, y, z per vertex, and the feature of the segment ending at it.
    const Positions &positions() const { return xyz; }
    const Features &features() const { return kinds; }
    qint64 vertexCount() const { return qint64(kinds.size()); }

private:
    void parseLine(const char *begin, const char *end);
    void comment(const char *begin, const char *end);
    // arcCode: 0 for a straight move, 2 or 3 for G2/G3.
    void move(const char *begin, const char *end, int arcCode);
    bool followArc(int arcCode, double cx, double cy, const double next[3], double de);
    // One straight piece of the head's path to `next`, extruding `de`.
    void step(const double next[3], double de);
    void setPosition(const char *begin, const char *end);
    void home(const char *begin, const char *end);
    void openLayer(int number);
    void pushVertex(Feature feature);

    Mode mode;
    Summary sum;
    std::vector<Layer> layerList;
    Positions xyz;
    Features kinds;
    std::vector<char> partial; // a line split between two addData() pieces
    bool partialOverlong = false;

    double pos[3] = {0, 0, 0};
    double e = 0;
    bool relativeXyz = false;
    bool relativeE = false;
    Feature type = OtherExtrusion;
    bool layerZFixed = false; // the current layer's Z came from an extrusion
    bool finished = false;
};

namespace referencedetail {

struct FeatureType
{
    const char *name;
    ReferenceGcodeReader::Feature feature;
};

// The engine's ";TYPE:" names. It writes SKIRT for brims as well.
const FeatureType featureTypes[] = {
    {"WALL-OUTER", ReferenceGcodeReader::WallOuter},
    {"WALL-INNER", ReferenceGcodeReader::WallInner},
    {"SKIN", ReferenceGcodeReader::Skin},
    {"FILL", ReferenceGcodeReader::Fill},
    {"SUPPORT", ReferenceGcodeReader::Support},
    {"SUPPORT-INTERFACE", ReferenceGcodeReader::SupportInterface},
    {"SKIRT", ReferenceGcodeReader::Skirt},
    {"PRIME-TOWER", ReferenceGcodeReader::PrimeTower},
};

inline bool isSpace(char c)
{
    return c == ' ' || c == '\t';
}

// Where the code of a line ends: a comment or a checksum.
inline bool isCodeEnd(char c)
{
    return c == ';' || c == '*' || c == '(';
}

inline bool isLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

inline char upper(char c)
{
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

inline bool startsWith(const char *begin, const char *end, const char *prefix)
{
    const size_t n = std::strlen(prefix);
    return size_t(end - begin) >= n && std::memcmp(begin, prefix, n) == 0;
}

// A number as G-code writes it: optional sign, digits, fraction, no
// exponent ("1e5" is 1 followed by the word E5). Values that could not be
// coordinates (beyond float) are refused. Up to 15 significant digits the
// value is exact integer arithmetic and one correctly rounded division;
// longer ones go to the library, which is several times slower.
inline const char *parseNumber(const char *p, const char *end, double *value)
{
    static const double powers[]
        = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
           1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const char *start = p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    quint64 mantissa = 0;
    int digits = 0; // significant digits taken into the mantissa
    int fraction = 0;
    bool anyDigit = false;
    while (p < end && *p >= '0' && *p <= '9') {
        if (mantissa || *p != '0') {
            mantissa = mantissa * 10 + quint64(*p - '0');
            ++digits;
        }
        anyDigit = true;
        ++p;
    }
    if (p < end && *p == '.') {
        ++p;
        while (p < end && *p >= '0' && *p <= '9') {
            if (mantissa || *p != '0') {
                mantissa = mantissa * 10 + quint64(*p - '0');
                ++digits;
            }
            ++fraction;
            anyDigit = true;
            ++p;
        }
    }
    if (!anyDigit)
        return nullptr;
    if (digits <= 15 && fraction <= 22) {
        const double v = double(mantissa) / powers[fraction];
        *value = negative ? -v : v;
        return p;
    }
    if (*start == '+')
        ++start;
    const auto r = std::from_chars(start, p, *value, std::chars_format::fixed);
    if (r.ec != std::errc() || r.ptr != p || !std::isfinite(*value) || std::fabs(*value) > 1e30)
        return nullptr;
    return p;
}

inline bool parseInt(const char *p, const char *end, int *value)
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

// The words of one command ("X10.5 Y-3 E0.2"): the values of X, Y, Z and E
// are kept, other words only checked. Returns false for anything that is
// not a letter followed by a number, and for a letter given twice.
struct Words
{
    enum { X, Y, Z, E, I, J, R };
    double value[7];
    quint32 seen = 0; // bit per letter A..Z

    bool has(int axis) const { return seen & (1u << ("XYZEIJR"[axis] - 'A')); }
    bool anyOf(int first, int last) const
    {
        for (int axis = first; axis <= last; ++axis)
            if (has(axis))
                return true;
        return false;
    }
    bool parse(const char *p, const char *end)
    {
        double ignored;
        while (p < end) {
            if (isSpace(*p)) {
                ++p;
                continue;
            }
            if (isCodeEnd(*p))
                return true;
            if (!isLetter(*p))
                return false;
            const char letter = upper(*p);
            const quint32 bit = 1u << (letter - 'A');
            if (seen & bit) // "X1e5" would read as X1 E5: refuse repeats
                return false;
            seen |= bit;
            double *slot = &ignored;
            switch (letter) {
            case 'X':
                slot = &value[X];
                break;
            case 'Y':
                slot = &value[Y];
                break;
            case 'Z':
                slot = &value[Z];
                break;
            case 'E':
                slot = &value[E];
                break;
            case 'I':
                slot = &value[I];
                break;
            case 'J':
                slot = &value[J];
                break;
            case 'R':
                slot = &value[R];
                break;
            default:
                break;
            }
            p = parseNumber(p + 1, end, slot);
            if (!p)
                return false;
        }
        return true;
    }
};

// Centre of a G2/G3 arc from `start` to `end`: I/J are offsets from the
// start; a radius R gives the shorter way round when positive, the longer
// when negative. False when the words give no centre.
inline bool arcCentre(int arcCode, const Words &w, const double start[3], const double end[3],
                      double *cx, double *cy)
{
    if (w.has(Words::I) || w.has(Words::J)) {
        *cx = start[0] + (w.has(Words::I) ? w.value[Words::I] : 0);
        *cy = start[1] + (w.has(Words::J) ? w.value[Words::J] : 0);
        return true;
    }
    if (!w.has(Words::R))
        return false;
    const double r = w.value[Words::R];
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

} // namespace referencedetail
using namespace referencedetail;

inline const char *ReferenceGcodeReader::featureName(Feature feature)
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

inline void ReferenceGcodeReader::Extent::add(const double p[3])
{
    for (int i = 0; i < 3; ++i) {
        if (!valid || p[i] < min[i])
            min[i] = p[i];
        if (!valid || p[i] > max[i])
            max[i] = p[i];
    }
    valid = true;
}

inline ReferenceGcodeReader::ReferenceGcodeReader(Mode mode)
    : mode(mode)
{
}

inline void ReferenceGcodeReader::addData(const char *data, qint64 size)
{
    if (finished || size <= 0)
        return;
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
        ++sum.lines;
        if (partialOverlong)
            ++sum.overlongLines;
        else
            parseLine(partial.data(), partial.data() + partial.size());
        partial.clear();
        partialOverlong = false;
        p = nl + 1;
    }
    while (p < end) {
        const char *nl = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)));
        if (!nl) {
            if (end - p <= maxLineLength)
                partial.assign(p, end);
            else
                partialOverlong = true;
            return;
        }
        ++sum.lines;
        if (nl - p > maxLineLength)
            ++sum.overlongLines;
        else
            parseLine(p, nl);
        p = nl + 1;
    }
}

inline void ReferenceGcodeReader::finish()
{
    if (finished)
        return;
    finished = true;
    // A last line without its line end was cut off while being written.
    sum.cutOffLastLine = !partial.empty() || partialOverlong;
    partial.clear();
    partial.shrink_to_fit();
    partialOverlong = false;
    if (!layerList.empty())
        layerList.back().endVertex = quint32(kinds.size());
    if (mode == Mode::Toolpath) {
        if (xyz.capacity() > xyz.size() + xyz.size() / 8 + 48) {
            xyz.shrink_to_fit();
            kinds.shrink_to_fit();
        }
        layerList.shrink_to_fit();
    }
}

inline void ReferenceGcodeReader::parseLine(const char *begin, const char *end)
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
    if (letter == 'G') {
        switch (code) {
        case 0:
        case 1:
            move(q, codeEnd, 0);
            return;
        case 2:
        case 3:
            move(q, codeEnd, code);
            return;
        case 28:
            home(q, codeEnd);
            return;
        case 90:
            relativeXyz = relativeE = false;
            return;
        case 91:
            relativeXyz = relativeE = true;
            return;
        case 92:
            setPosition(q, codeEnd);
            return;
        default:
            break;
        }
    } else if (letter == 'M' && (code == 82 || code == 83)) {
        relativeE = code == 83;
        return;
    } else if (letter != 'M' && letter != 'T') {
        ++sum.garbageLines;
        return;
    }
    ++sum.skippedCommands;
}

inline void ReferenceGcodeReader::comment(const char *begin, const char *end)
{
    while (end > begin && isSpace(end[-1]))
        --end;
    int n = 0;
    if (startsWith(begin, end, "LAYER:")) {
        if (parseInt(begin + 6, end, &n))
            openLayer(n);
    } else if (startsWith(begin, end, "LAYER_CHANGE")) {
        // Other slicers mark each layer without a number; in a spiral the
        // height rises on every move, so only the marks tell the layers.
        openLayer(sum.layerMarkers ? sum.layerCount : 0);
    } else if (startsWith(begin, end, "LAYER_COUNT:")) {
        if (parseInt(begin + 12, end, &n) && n >= 0)
            sum.declaredLayerCount = n;
    } else if (startsWith(begin, end, "TYPE:")) {
        begin += 5;
        type = OtherExtrusion;
        for (const FeatureType &t : featureTypes)
            if (size_t(end - begin) == std::strlen(t.name)
                && std::memcmp(begin, t.name, size_t(end - begin)) == 0)
                type = t.feature;
    }
}

inline void ReferenceGcodeReader::openLayer(int number)
{
    const bool marker = number != INT_MIN;
    if (marker && !sum.layerMarkers) {
        // Layers guessed from Z before the first marker (a purge line in
        // the start code) join the first marked layer.
        sum.layerMarkers = true;
        layerList.clear();
        sum.layerCount = 0;
        sum.extrudingLayerCount = 0;
    }
    Layer layer;
    layer.number = marker ? number : sum.layerCount;
    layer.z = float(pos[2]);
    if (!layerList.empty()) {
        layerList.back().endVertex = quint32(kinds.size());
        layer.firstVertex = kinds.empty() ? 0 : quint32(kinds.size() - 1);
    }
    if (mode == Mode::SummaryOnly)
        layerList.clear();
    layerList.push_back(layer);
    layerZFixed = false;
    ++sum.layerCount;
}

inline void ReferenceGcodeReader::pushVertex(Feature feature)
{
    if (mode != Mode::Toolpath)
        return;
    xyz.push_back(float(pos[0]));
    xyz.push_back(float(pos[1]));
    xyz.push_back(float(pos[2]));
    kinds.push_back(feature);
}

inline void ReferenceGcodeReader::move(const char *begin, const char *end, int arcCode)
{
    Words w;
    if (!w.parse(begin, end)) {
        ++sum.garbageLines;
        return;
    }
    double next[3];
    for (int i = 0; i < 3; ++i)
        next[i] = w.has(i) ? (relativeXyz ? pos[i] + w.value[i] : w.value[i]) : pos[i];
    double de = 0;
    if (w.has(Words::E)) {
        const double v = w.value[Words::E];
        de = relativeE ? v : v - e;
        e = relativeE ? e + v : v;
    }
    sum.filamentMm += de;
    double cx = 0, cy = 0;
    if (arcCode && arcCentre(arcCode, w, pos, next, &cx, &cy)
        && followArc(arcCode, cx, cy, next, de))
        return;
    step(next, de);
}

// G2 (clockwise, arcCode 2) and G3 in the XY plane around (cx, cy), a full
// circle when the end is the start, Z and E spread evenly. Cut into pieces
// of at most 1 mm and 10 degrees. False when the start is the centre; the
// move is then taken as a straight one.
inline bool ReferenceGcodeReader::followArc(int arcCode, double cx, double cy, const double next[3],
                                            double de)
{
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

inline void ReferenceGcodeReader::step(const double next[3], double de)
{
    const bool moved = next[0] != pos[0] || next[1] != pos[1] || next[2] != pos[2];
    if (!moved) {
        if (de < 0)
            ++sum.retractions;
        else if (de > 0)
            ++sum.primes;
        return;
    }
    const double dx = next[0] - pos[0], dy = next[1] - pos[1], dz = next[2] - pos[2];
    const double length = std::sqrt(dx * dx + dy * dy + dz * dz);
    if (mode == Mode::Toolpath && kinds.empty())
        pushVertex(Travel); // where the head was before its first move
    if (de > 0) {
        if (!sum.layerMarkers
            && (layerList.empty() || std::fabs(next[2] - double(layerList.back().z)) > 1e-4))
            openLayer(INT_MIN);
        Feature feature = type;
        if (sum.layerMarkers && !layerList.empty() && layerList.back().number < 0)
            feature = Raft;
        ++sum.extrusionMoves;
        sum.extrudedMm += de;
        sum.featureFilamentMm[feature] += de;
        sum.featurePathMm[feature] += length;
        sum.extrusionExtent.add(pos);
        sum.extrusionExtent.add(next);
        std::copy(next, next + 3, pos);
        pushVertex(feature);
        if (!layerList.empty()) {
            Layer &layer = layerList.back();
            if (layer.extrusionMoves++ == 0)
                ++sum.extrudingLayerCount;
            if (!layerZFixed) {
                layer.z = float(pos[2]);
                layerZFixed = true;
            }
        }
    } else {
        ++sum.travelMoves;
        sum.featurePathMm[Travel] += length;
        sum.travelExtent.add(next);
        std::copy(next, next + 3, pos);
        pushVertex(Travel);
        if (!layerList.empty() && !layerZFixed)
            layerList.back().z = float(pos[2]);
    }
}

inline void ReferenceGcodeReader::setPosition(const char *begin, const char *end)
{
    Words w;
    if (!w.parse(begin, end)) {
        ++sum.garbageLines;
        return;
    }
    const bool all = !w.anyOf(Words::X, Words::E);
    for (int i = 0; i < 3; ++i)
        if (all || w.has(i))
            pos[i] = all ? 0 : w.value[i];
    if (all || w.has(Words::E))
        e = all ? 0 : w.value[Words::E];
    // The head did not move: the next move starts a fresh piece of the
    // polyline, joined to the old one by a travel segment.
    if (mode == Mode::Toolpath && !kinds.empty() && (all || w.anyOf(Words::X, Words::Z)))
        pushVertex(Travel);
}

inline void ReferenceGcodeReader::home(const char *begin, const char *end)
{
    Words w;
    if (!w.parse(begin, end)) {
        ++sum.garbageLines;
        return;
    }
    const bool all = !w.anyOf(Words::X, Words::Z);
    for (int i = 0; i < 3; ++i)
        if (all || w.has(i))
            pos[i] = 0;
    if (mode == Mode::Toolpath && !kinds.empty())
        pushVertex(Travel);
}

} // namespace zelttest
