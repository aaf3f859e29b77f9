#include "gcodereader.h"

#include <QCoreApplication>
#include <QFile>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>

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

bool startsWith(const char *begin, const char *end, const char *prefix)
{
    const size_t n = std::strlen(prefix);
    return size_t(end - begin) >= n && std::memcmp(begin, prefix, n) == 0;
}

// A number as G-code writes it: optional sign, digits, fraction, no
// exponent ("1e5" is 1 followed by the word E5). Values that could not be
// coordinates (beyond float) are refused. Up to 15 significant digits the
// value is exact integer arithmetic and one correctly rounded division;
// longer ones go to the library, which is several times slower.
const char *parseNumber(const char *p, const char *end, double *value)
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
bool arcCentre(int arcCode, const Words &w, const double start[3], const double end[3], double *cx,
               double *cy)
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

// Line ends in a buffer, eight bytes at a time.
size_t countLineEnds(const char *p, size_t size)
{
    constexpr quint64 ones = 0x0101010101010101ull, lows = 0x7f7f7f7f7f7f7f7full;
    size_t count = 0;
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        quint64 word;
        std::memcpy(&word, p + i, 8);
        const quint64 x = word ^ (ones * '\n'); // line-end bytes become zero
        // High bit set exactly in the zero bytes, without carries between bytes.
        const quint64 zero = ~(((x & lows) + lows) | x | lows);
        // One bit per line end, moved to the bottom of its byte and summed
        // by the multiply into the top byte (no popcount instruction needed).
        count += size_t(((zero >> 7) * ones) >> 56);
    }
    for (; i < size; ++i)
        count += p[i] == '\n';
    return count;
}

} // namespace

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
    return readOpenFile(&file, error);
}

QString GcodeReader::changedWhileReadText()
{
    return QCoreApplication::translate("GcodeReader", "文件在读取过程中被改动");
}

bool GcodeReader::readOpenFile(QFile *file, QString *error, Control *control)
{
    // Read in blocks rather than mapped: a file cut short by another
    // program while it is read must not bring the process down.
    std::vector<char> block(1 << 20);
    bool failed = false;
    const auto readBlock = [&](qint64 *n) {
        if (control && control->cancel.load(std::memory_order_relaxed)) {
            *n = -1;
            return false;
        }
        *n = file->read(block.data(), qint64(block.size()));
        if (*n < 0) {
            failed = true;
            if (error)
                *error = file->errorString();
        }
        return *n > 0;
    };
    const bool regular = !file->isSequential();
    const qint64 size = regular ? file->size() : 0;
    // The first pass is much quicker than the second: a tenth of the bar.
    const qint64 countShare = size / 10;
    if (control) {
        control->done = 0;
        control->total = countShare + size;
    }
    qint64 n = 0;
    qint64 counted = 0;
    // Each line adds at most one vertex: counting them first sizes the
    // arrays exactly, with no growing and no copying. The second pass reads
    // from the page cache.
    if (mode == Mode::Toolpath && regular) {
        size_t lines = 2;
        while (readBlock(&n)) {
            lines += countLineEnds(block.data(), size_t(n));
            counted += n;
            if (control && size > 0)
                control->done = qint64(double(counted) / double(size) * double(countShare));
        }
        if (n == 0 && file->seek(0)) {
            xyz.reserve(lines * 3);
            kinds.reserve(lines);
        } else {
            if (n == 0 && !failed && error)
                *error = file->errorString();
            finish();
            return false;
        }
    }
    qint64 parsed = 0;
    while (readBlock(&n)) {
        addData(block.data(), n);
        parsed += n;
        if (control)
            control->done = countShare + std::min(parsed, size);
    }
    finish();
    if (n != 0)
        return false;
    // Shorter or longer than at the start (or between the passes): what was
    // read is no one state of the file.
    if (regular && (parsed != size || file->size() != size || (counted && counted != parsed))) {
        if (error)
            *error = changedWhileReadText();
        return false;
    }
    return true;
}

void GcodeReader::releaseVertices()
{
    Positions().swap(xyz);
    Features().swap(kinds);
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

void GcodeReader::comment(const char *begin, const char *end)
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

void GcodeReader::move(const char *begin, const char *end, int arcCode)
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
bool GcodeReader::followArc(int arcCode, double cx, double cy, const double next[3], double de)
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

void GcodeReader::step(const double next[3], double de)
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

void GcodeReader::setPosition(const char *begin, const char *end)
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

void GcodeReader::home(const char *begin, const char *end)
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
