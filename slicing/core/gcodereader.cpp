#include "gcodereader.h"

#include <QFile>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>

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

bool isSpace(char c)
{
    return c == ' ' || c == '\t';
}

bool isLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

char upper(char c)
{
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

bool startsWith(const char *begin, const char *end, const char *prefix)
{
    const size_t n = std::strlen(prefix);
    return size_t(end - begin) >= n && std::memcmp(begin, prefix, n) == 0;
}

// A number as G-code writes it: optional sign, digits, fraction. Values that
// could not be coordinates (not finite, beyond float) are refused.
const char *parseNumber(const char *p, const char *end, double *value)
{
    if (p < end && *p == '+')
        ++p;
    // The engine's numbers ("-12.345") have few digits: as a whole number
    // over a power of ten, both exact in a double, one division rounds them
    // correctly, several times faster than from_chars.
    {
        static const double powers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
        const char *q = p;
        const bool negative = q < end && *q == '-';
        if (negative)
            ++q;
        quint64 mantissa = 0;
        int digits = 0, fraction = -1;
        for (; q < end; ++q) {
            if (*q >= '0' && *q <= '9') {
                mantissa = mantissa * 10 + quint64(*q - '0');
                ++digits;
                if (fraction >= 0)
                    ++fraction;
            } else if (*q == '.' && fraction < 0) {
                fraction = 0;
            } else {
                break;
            }
        }
        const bool exponent = q < end && (*q == 'e' || *q == 'E');
        if (digits > 0 && digits <= 15 && !exponent) {
            const double v = double(mantissa) / powers[fraction > 0 ? fraction : 0];
            *value = negative ? -v : v;
            return q;
        }
    }
    const auto r = std::from_chars(p, end, *value, std::chars_format::fixed);
    if (r.ec != std::errc() || r.ptr == p || !std::isfinite(*value) || std::fabs(*value) > 1e30)
        return nullptr;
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

// The words of one command ("X10.5 Y-3 E0.2"). Returns false for anything
// that is not a letter followed by a number, and for a letter given twice.
struct Words
{
    double value[26] = {};
    bool has[26] = {};
    bool parse(const char *p, const char *end)
    {
        while (p < end) {
            if (isSpace(*p)) {
                ++p;
                continue;
            }
            if (!isLetter(*p))
                return false;
            const int letter = upper(*p) - 'A';
            if (has[letter]) // "X1e5" would read as X1 E5: refuse repeats
                return false;
            p = parseNumber(p + 1, end, &value[letter]);
            if (!p)
                return false;
            has[letter] = true;
        }
        return true;
    }
    bool any(const char *letters) const
    {
        for (; *letters; ++letters)
            if (has[*letters - 'A'])
                return true;
        return false;
    }
};

} // namespace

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

qint64 GcodeReader::memoryBytes() const
{
    return qint64(xyz.capacity() * sizeof(float) + kinds.capacity() * sizeof(Feature)
                  + layerList.capacity() * sizeof(Layer) + partial.capacity());
}

bool GcodeReader::readFile(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    const qint64 size = file.size();
    reserveFor(size);
    if (size > 0) {
        if (const uchar *data = file.map(0, size)) {
            addData(reinterpret_cast<const char *>(data), size);
            finish();
            return true;
        }
    }
    std::vector<char> block(1 << 20);
    for (;;) {
        const qint64 n = file.read(block.data(), qint64(block.size()));
        if (n < 0) {
            if (error)
                *error = file.errorString();
            finish();
            return false;
        }
        if (n == 0)
            break;
        addData(block.data(), n);
    }
    finish();
    return true;
}

void GcodeReader::reserveFor(qint64 bytes)
{
    if (mode != Mode::Toolpath || bytes <= 0)
        return;
    // The engine's moves take about 30 bytes a line; finish() gives back
    // what was not used.
    const size_t moves = size_t(qMin<qint64>(bytes / 24 + 16, qint64(1) << 31));
    xyz.reserve(moves * 3);
    kinds.reserve(moves);
}

void GcodeReader::addData(const char *data, qint64 size)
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

void GcodeReader::finish()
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

void GcodeReader::parseLine(const char *begin, const char *end)
{
    if (end > begin && end[-1] == '\r')
        --end;
    // The engine's moves are most of the lines: read them in one pass.
    if (end - begin >= 3 && begin[0] == 'G' && (begin[1] == '0' || begin[1] == '1')
        && begin[2] == ' ' && fastMove(begin + 3, end))
        return;
    while (begin < end && isSpace(*begin))
        ++begin;
    if (begin == end)
        return;
    if (*begin == ';') {
        comment(begin + 1, end);
        return;
    }
    // Code ends at a comment or a checksum.
    const char *codeEnd = begin;
    while (codeEnd < end && *codeEnd != ';' && *codeEnd != '*' && *codeEnd != '(')
        ++codeEnd;
    const char *p = begin;
    if (upper(*p) == 'N') { // line number
        ++p;
        while (p < codeEnd && *p >= '0' && *p <= '9')
            ++p;
        while (p < codeEnd && isSpace(*p))
            ++p;
        if (p == codeEnd)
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
    if (q < codeEnd && !isSpace(*q) && !isLetter(*q)) {
        ++sum.garbageLines;
        return;
    }
    if (letter == 'G') {
        switch (code) {
        case 0:
        case 1:
            move(q, codeEnd, false);
            return;
        case 2:
        case 3:
            move(q, codeEnd, true);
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

void GcodeReader::comment(const char *begin, const char *end)
{
    while (end > begin && isSpace(end[-1]))
        --end;
    int n = 0;
    if (startsWith(begin, end, "LAYER:")) {
        if (parseInt(begin + 6, end, &n))
            openLayer(n);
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

void GcodeReader::openLayer(int number)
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

void GcodeReader::pushVertex(Feature feature)
{
    if (mode != Mode::Toolpath)
        return;
    xyz.push_back(float(pos[0]));
    xyz.push_back(float(pos[1]));
    xyz.push_back(float(pos[2]));
    kinds.push_back(feature);
}

void GcodeReader::move(const char *begin, const char *end, bool arc)
{
    Words w;
    if (!w.parse(begin, end)) {
        ++sum.garbageLines;
        return;
    }
    Q_UNUSED(arc) // arcs are followed to their end point only
    applyMove(w.value, w.has);
}

bool GcodeReader::fastMove(const char *p, const char *end)
{
    // Only X, Y, Z, E and F, each once, "letter number" apart by blanks, up
    // to a ";" comment: anything else takes the general path.
    double value[26];
    bool has[26] = {};
    for (;;) {
        while (p < end && *p == ' ')
            ++p;
        if (p == end || *p == ';')
            break;
        const char letter = *p;
        if (letter != 'X' && letter != 'Y' && letter != 'Z' && letter != 'E' && letter != 'F')
            return false;
        const int index = letter - 'A';
        if (has[index])
            return false;
        ++p;
        const bool negative = p < end && *p == '-';
        if (negative)
            ++p;
        quint64 mantissa = 0;
        int digits = 0, fraction = 0;
        for (unsigned d; p < end && (d = unsigned(*p - '0')) <= 9; ++p, ++digits)
            mantissa = mantissa * 10 + d;
        if (p < end && *p == '.')
            for (unsigned d; ++p < end && (d = unsigned(*p - '0')) <= 9; ++fraction)
                mantissa = mantissa * 10 + d;
        digits += fraction;
        if (digits == 0 || digits > 15 || (p < end && *p != ' ' && *p != ';'))
            return false;
        static const double powers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
        const double v = double(mantissa) / powers[fraction];
        value[index] = negative ? -v : v;
        has[index] = true;
    }
    applyMove(value, has);
    return true;
}

void GcodeReader::applyMove(const double *value, const bool *has)
{
    double next[3];
    for (int i = 0; i < 3; ++i) {
        const int letter = "XYZ"[i] - 'A';
        next[i] = has[letter] ? (relativeXyz ? pos[i] + value[letter] : value[letter]) : pos[i];
    }
    double de = 0;
    if (has['E' - 'A']) {
        const double v = value['E' - 'A'];
        de = relativeE ? v : v - e;
        e = relativeE ? e + v : v;
    }
    sum.filamentMm += de;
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

void GcodeReader::setPosition(const char *begin, const char *end)
{
    Words w;
    if (!w.parse(begin, end)) {
        ++sum.garbageLines;
        return;
    }
    const bool all = !w.any("XYZE");
    for (int i = 0; i < 3; ++i) {
        const int letter = "XYZ"[i] - 'A';
        if (all || w.has[letter])
            pos[i] = all ? 0 : w.value[letter];
    }
    if (all || w.has['E' - 'A'])
        e = all ? 0 : w.value['E' - 'A'];
    // The head did not move: the next move starts a fresh piece of the
    // polyline, joined to the old one by a travel segment.
    if (mode == Mode::Toolpath && !kinds.empty() && (all || w.any("XYZ")))
        pushVertex(Travel);
}

void GcodeReader::home(const char *begin, const char *end)
{
    Words w;
    if (!w.parse(begin, end)) {
        ++sum.garbageLines;
        return;
    }
    const bool all = !w.any("XYZ");
    for (int i = 0; i < 3; ++i)
        if (all || w.has["XYZ"[i] - 'A'])
            pos[i] = 0;
    if (mode == Mode::Toolpath && !kinds.empty())
        pushVertex(Travel);
}
