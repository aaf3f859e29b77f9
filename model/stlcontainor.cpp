#include "stlcontainor.h"

#include <QByteArray>
#include <QDebug>
#include <QIODevice>
#include <QMatrix4x4>
#include <QQuaternion>
#include <QString>
#include <QtEndian>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>
#include <system_error>

namespace {

constexpr int kHeaderSize = 80;
constexpr int kRecordSize = 50;
// Data is read in blocks of some 128 KB (binary: whole records) and 256 KB
// (text); larger blocks only add fresh pages to fault in.
constexpr qint64 kBinaryBlock = qint64(kRecordSize) * 2600;
constexpr qint64 kTextBlock = 1 << 18;

// Beyond this magnitude a coordinate is corrupt data: centring a mesh that
// spans up to twice this distance still cannot overflow a float.
constexpr float kMaxCoordinate = std::numeric_limits<float>::max() / 4;

// The facet array counts its facets in an int.
constexpr qint64 kMaxFacets = std::numeric_limits<int>::max();

// Takes the facets of one load: drops those with a coordinate that is not a
// finite number (or beyond kMaxCoordinate), computes the normals and keeps the
// box of what it holds.
class FacetSink
{
public:
    explicit FacetSink(FacetArray &facets)
        : m_facets(facets)
    {
    }

    void add(const float *v, qint16 attribute)
    {
        // NaN fails the comparison too.
        bool usable = true;
        for (int k = 0; k < 9; ++k)
            usable &= std::fabs(v[k]) <= kMaxCoordinate;
        if (!usable) {
            ++dropped;
            return;
        }
        for (int k = 0; k < 9; ++k) {
            min[k % 3] = std::min(min[k % 3], v[k]);
            max[k % 3] = std::max(max[k % 3], v[k]);
        }
        Facet f;
        f.normal = cornerNormal(QVector3D(v[0], v[1], v[2]), QVector3D(v[3], v[4], v[5]),
                                QVector3D(v[6], v[7], v[8]));
        // The null normal marks a triangle without area.
        if (f.normal.isNull())
            ++zeroArea;
        f.vertices[0] = QVector3D(v[0], v[1], v[2]);
        f.vertices[1] = QVector3D(v[3], v[4], v[5]);
        f.vertices[2] = QVector3D(v[6], v[7], v[8]);
        f.attribute = attribute;
        m_facets.append(f);
    }

    int dropped = 0;
    int zeroArea = 0;

    // Hands the box and the counts to the container and gives back memory
    // reserved beyond what is held.
    void finish(StlContainor *c, int *droppedOut, int *zeroAreaOut)
    {
        *droppedOut = dropped;
        *zeroAreaOut = zeroArea;
        if (!m_facets.isEmpty()) {
            c->boundsMin = QVector3D(min[0], min[1], min[2]);
            c->boundsMax = QVector3D(max[0], max[1], max[2]);
        }
        if (m_facets.capacity() > m_facets.size())
            m_facets.squeeze();
    }

private:
    FacetArray &m_facets;
    float min[3] = {HUGE_VALF, HUGE_VALF, HUGE_VALF};
    float max[3] = {-HUGE_VALF, -HUGE_VALF, -HUGE_VALF};
};

void moveCoarse(CoarseMesh &coarse, const FacetArray &facets, const QVector3D &shift)
{
    QMatrix4x4 m;
    m.translate(shift);
    coarse.transform(facets, m);
}

inline float readFloat(const char *p)
{
    const quint32 bits = qFromLittleEndian<quint32>(p);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

struct SpaceTable
{
    bool space[256] = {};
    constexpr SpaceTable()
    {
        for (unsigned char c : {' ', '\n', '\t', '\r', '\v', '\f'})
            space[c] = true;
    }
};
constexpr SpaceTable kSpaces;

inline bool isSpace(char c)
{
    return kSpaces.space[static_cast<unsigned char>(c)];
}

// Whitespace-separated words from a device, read in large blocks. A word
// longer than kMaxWord cannot be a keyword or a sensible number; it comes out
// as a one-byte junk word.
class WordReader
{
public:
    explicit WordReader(QIODevice *device)
        : m_device(device)
    {
        m_buf.resize(int(kTextBlock));
        m_data = m_buf.constData();
    }

    // The next word, or false at the end of the data. The view stays valid
    // until the next call.
    bool next(const char **word, int *len)
    {
        m_newlineBefore = false;
        if (m_repeat) {
            m_repeat = false;
            if (m_lastJunk) {
                *word = kJunk;
                *len = 1;
                return true;
            }
        }
        for (;;) {
            if (m_junk) {
                while (m_pos < m_end && !isSpace(m_data[m_pos]))
                    ++m_pos;
                if (m_pos < m_end || m_eof) {
                    m_junk = false;
                    m_lastJunk = true;
                    *word = kJunk;
                    *len = 1;
                    return true;
                }
                fill();
                continue;
            }
            while (m_pos < m_end && isSpace(m_data[m_pos])) {
                // A line ends at LF, CR LF or a lone CR (old Mac files).
                const char c = m_data[m_pos];
                if ((c == '\n' && !m_afterCr) || c == '\r') {
                    m_newlineBefore = true;
                    ++m_lines;
                }
                m_afterCr = c == '\r';
                ++m_pos;
            }
            if (m_pos < m_end) {
                int e = m_pos;
                while (e < m_end && !isSpace(m_data[e]))
                    ++e;
                if (e < m_end || m_eof) {
                    m_afterCr = false;
                    m_lastJunk = false;
                    m_wordStart = m_pos;
                    *word = m_data + m_pos;
                    *len = e - m_pos;
                    m_pos = e;
                    return true;
                }
            }
            if (m_eof)
                return false;
            fill();
        }
    }

    // Gives the word just read back, so that the next call returns it again.
    void unread()
    {
        if (m_lastJunk)
            m_repeat = true;
        else
            m_pos = m_wordStart;
    }

    // Whether the whitespace before the word just read held a line feed.
    bool newlineBefore() const { return m_newlineBefore; }
    // 1-based line of the word just read.
    qint64 line() const { return m_lines + 1; }
    bool sawNul() const { return m_sawNul; }

private:
    static constexpr int kMaxWord = 1 << 16;
    static constexpr const char *kJunk = "\x01";

    void fill()
    {
        // Keep the unfinished word, read more behind it.
        int keep = m_end - m_pos;
        if (keep > kMaxWord) {
            m_junk = true;
            keep = 0;
        }
        if (keep > 0 && m_pos > 0)
            std::memmove(m_buf.data(), m_data + m_pos, size_t(keep));
        m_pos = 0;
        m_end = keep;
        const qint64 n = m_device->read(m_buf.data() + m_end, m_buf.size() - m_end);
        if (n <= 0) {
            m_eof = true;
            return;
        }
        if (!m_sawNul && std::memchr(m_data + m_end, 0, size_t(n)))
            m_sawNul = true;
        m_end += int(n);
    }

    QIODevice *m_device;
    QByteArray m_buf;
    const char *m_data; // m_buf's bytes, read without QByteArray's checks
    int m_pos = 0;
    int m_end = 0;
    int m_wordStart = 0;
    qint64 m_lines = 0;
    bool m_eof = false;
    bool m_sawNul = false;
    bool m_junk = false;
    bool m_lastJunk = false;
    bool m_repeat = false;
    bool m_newlineBefore = false;
    bool m_afterCr = false; // the last space byte was a CR, so an LF after it ends no line
};

// Keywords are matched in any case: exporters write "FACET NORMAL" and
// "ENDLOOP" too, some switching part-way through a file.
inline bool wordIs(const char *w, int len, const char *lit, int litLen)
{
    if (len != litLen)
        return false;
    for (int i = 0; i < len; ++i) {
        char c = w[i];
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != lit[i])
            return false;
    }
    return true;
}

// Decimal order of magnitude of a number that overflowed or underflowed:
// positive means too large.
bool overflowed(const char *w, int len)
{
    int i = 0;
    if (i < len && (w[i] == '+' || w[i] == '-'))
        ++i;
    long mag = 0;
    bool seenNonZero = false;
    bool afterPoint = false;
    for (; i < len && w[i] != 'e' && w[i] != 'E'; ++i) {
        if (w[i] == '.') {
            afterPoint = true;
        } else if (!seenNonZero) {
            if (w[i] != '0')
                seenNonZero = true;
            if (afterPoint)
                --mag;
            else if (seenNonZero)
                mag = 1;
        } else if (!afterPoint) {
            ++mag;
        }
    }
    long exp = 0;
    if (i < len) {
        ++i;
        bool neg = false;
        if (i < len && (w[i] == '+' || w[i] == '-'))
            neg = w[i++] == '-';
        for (; i < len && exp < 100000000; ++i)
            exp = exp * 10 + (w[i] - '0');
        if (neg)
            exp = -exp;
    }
    return mag + exp > 0;
}

// C-locale number: optional sign, decimal point and exponent. False for a
// word that is not entirely a number; what overflows is infinite (and the
// facet is dropped later), what underflows is 0.
bool parseNumber(const char *w, int len, float *out)
{
    if (len <= 0)
        return false;
    const char *begin = w;
    if (*begin == '+' && len > 1 && begin[1] != '-' && begin[1] != '+')
        ++begin;
    double value = 0.0;
    const auto r = std::from_chars(begin, w + len, value, std::chars_format::general);
    if (r.ptr != w + len || r.ptr == begin)
        return false;
    if (r.ec == std::errc::result_out_of_range) {
        *out = overflowed(w, len) ? std::numeric_limits<float>::infinity() : 0.0f;
        return true;
    }
    if (r.ec != std::errc())
        return false;
    // Also turns -0 into 0.
    *out = float(value) + 0.0f;
    return true;
}

// The word as the user may be shown it: printable and short.
QString shownWord(const char *w, int len)
{
    QString text = QString::fromUtf8(w, std::min(len, 40));
    for (QChar &c : text)
        if (!c.isPrint())
            c = QLatin1Char('?');
    if (len > 40)
        text += QStringLiteral("...");
    return text;
}

// Text with old Mac line ends (CR only) has no line feed in its first 80
// bytes either; it is told from a binary header by what it says: "solid",
// facet and vertex words soon after, and no record count that fits the size.
bool looksLikeCrOnlyText(const char *header, QIODevice *device)
{
    if (!device || !std::memchr(header, '\r', kHeaderSize))
        return false;
    int start = 0;
    if (std::memcmp(header, "\xEF\xBB\xBF", 3) == 0)
        start = 3;
    while (start < kHeaderSize && isSpace(header[start]))
        ++start;
    if (kHeaderSize - start < 6 || std::memcmp(header + start, "solid", 5) != 0
        || !isSpace(header[start + 5]))
        return false;
    const QByteArray after = device->peek(1024);
    if (!device->isSequential() && after.size() >= 4) {
        const quint32 count = qFromLittleEndian<quint32>(after.constData());
        if (kHeaderSize + 4 + qint64(kRecordSize) * count == device->size())
            return false;
    }
    const QByteArray text = (QByteArray(header, kHeaderSize) + after).toLower();
    return !text.contains('\0') && text.contains("facet") && text.contains("vertex");
}

} // namespace

StlContainor::StlContainor()
{
    stream.setByteOrder(QDataStream::LittleEndian);
    stream.setFloatingPointPrecision(QDataStream::SinglePrecision);
}

int StlContainor::loadStream()
{
    m_droppedFacets = 0;
    m_truncated = false;
    m_zeroAreaFacets = 0;
    m_lastError.clear();
    stream.resetStatus();
    QIODevice *device = stream.device();

    char header[kHeaderSize];
    std::memset(header, 0, sizeof header);
    if (device)
        device->read(header, kHeaderSize);

    // Nothing a file makes the reader allocate may end the program.
    try {
        if (!std::memchr(header, '\n', sizeof header) && !looksLikeCrOnlyText(header, device)) {
            qDebug() << "loadStreamAsBinStl";
            loadStreamAsBinStl();
        } else {
            qDebug() << "loadStreamAsAscii";
            // Many exporters begin a binary header with "solid"; such a file
            // has no facet keyword (or a stray one among binary bytes) and is
            // read as binary after its header. Plain text without facets is
            // an empty model, not binary data.
            const int n = loadStreamAsAscii();
            const bool binaryAfterAll = m_asciiSawNul && m_asciiWasSolid;
            if (n == 0
                && ((!m_lastError.isEmpty() && binaryAfterAll)
                    || (m_lastError.isEmpty() && !m_asciiSawFacet
                        && !(m_asciiWasSolid && !m_asciiSawNul)))) {
                if (m_asciiWasSolid && device)
                    device->seek(kHeaderSize);
                qDebug() << "loadStreamAsBinStl";
                const QString asciiError = m_lastError;
                loadStreamAsBinStl();
                // Binary after all gave nothing: what the text reading
                // found wrong is the better answer.
                if (facets.isEmpty() && m_lastError.isEmpty())
                    m_lastError = asciiError;
            }
        }
    } catch (const std::bad_alloc &) {
        facets = QVector<Facet>();
        m_lastError = tr("内存不足或模型过大（最多 %1 个三角面片）").arg(maxFacets());
    } catch (const std::length_error &) {
        facets = QVector<Facet>();
        m_lastError = tr("内存不足或模型过大（最多 %1 个三角面片）").arg(maxFacets());
    }

    // Junk read as numbers tends to give triangles without area (all zeros,
    // tiny denormals); a model made only of such has no size to print.
    if (!facets.isEmpty() && m_zeroAreaFacets == facets.size()) {
        m_lastError = tr("模型没有尺寸：全部 %1 个三角面片的面积为零").arg(facets.size());
        facets = QVector<Facet>();
    }
    if (!m_lastError.isEmpty())
        qDebug() << "StlContainor::loadStream() :" << m_lastError;

    // The parsers leave the box of what they read in boundsMin/boundsMax,
    // so the normalization needs no second pass to find it.
    if (!facets.isEmpty())
        shiftOntoPlatform();
    offset = QVector3D();
    ++m_revision;
    if (m_droppedFacets > 0)
        qDebug() << "StlContainor::loadStream() : dropped" << m_droppedFacets
                 << "facets with coordinates that are not finite numbers or out of range";
    return facets.size();
}

int StlContainor::loadStreamAsAscii()
{
    facets.clear();
    m_droppedFacets = 0;
    m_truncated = false;
    m_zeroAreaFacets = 0;
    m_lastError.clear();
    m_asciiSawFacet = false;
    m_asciiWasSolid = false;
    m_asciiSawNul = false;
    QIODevice *device = stream.device();
    if (!device)
        return 0;
    device->seek(0);

    WordReader reader(device);
    const char *w = nullptr;
    int len = 0;
    reader.next(&w, &len);
    // A UTF-8 byte order mark is not part of the first word.
    if (len >= 3 && std::memcmp(w, "\xEF\xBB\xBF", 3) == 0) {
        w += 3;
        len -= 3;
    }
    if (!wordIs(w, len, "solid", 5)) {
        device->seek(kHeaderSize);
        m_asciiSawNul = reader.sawNul();
        return 0;
    }
    m_asciiWasSolid = true;

    // Reserve from the size of the data (an exported facet takes some 250
    // bytes of text); the sink gives back what is left over. A short guess
    // costs nothing: a large array grows by moving its pages, not copying.
    const qint64 size = device->isSequential() ? device->bytesAvailable() : device->size();
    try {
        facets.reserve(int(std::min<qint64>(size / 250, std::numeric_limits<int>::max())));
    } catch (const std::bad_alloc &) {
        // the parse finds out whether the facets fit
    }

    // The name is the rest of the first line: a bare "solid" line must not
    // swallow the first facet keyword as its name.
    QByteArray nameBytes;
    while (reader.next(&w, &len)) {
        if (reader.newlineBefore() || wordIs(w, len, "facet", 5)) {
            reader.unread();
            break;
        }
        if (!nameBytes.isEmpty())
            nameBytes += ' ';
        nameBytes.append(w, len);
    }
    const QString name = QString::fromUtf8(nameBytes);
    qDebug() << "Ascii Stl inner name:" << name;

    // Each facet must read as written by the format; a word out of place
    // or a number that does not parse refuses the whole text, naming the
    // line, since taking it as anything would change the geometry. The
    // stored normal is replaced, so its numbers need no parsing. A text
    // that ends inside a facet loses only that facet.
    FacetSink sink(facets);
    enum class Step { Ok, End, Bad };
    Step step = Step::Ok;
    auto keyword = [&](const char *kw, int kwLen) {
        if (!reader.next(&w, &len))
            return Step::End;
        return wordIs(w, len, kw, kwLen) ? Step::Ok : Step::Bad;
    };
    // The normal's numbers are not used; a normal written short is passed
    // over up to the end of its line.
    auto skipNormal = [&]() {
        for (int k = 0; k < 3; ++k) {
            if (!reader.next(&w, &len))
                return Step::End;
            if (reader.newlineBefore()) {
                reader.unread();
                break;
            }
        }
        return Step::Ok;
    };
    // A vertex line with too few numbers is named itself, not the line whose
    // first word was taken for its missing number.
    qint64 shortLine = 0;
    QString shortText;
    // The numbers read so far are kept as written (as much as a message
    // shows), so that the message costs nothing until it is needed.
    char taken[2][41];
    int takenLen[2] = {0, 0};
    auto vertex = [&](float *out) {
        Step s = keyword("vertex", 6);
        const qint64 line = reader.line();
        for (int k = 0; k < 3 && s == Step::Ok; ++k) {
            if (!reader.next(&w, &len)) {
                s = Step::End;
            } else if (!parseNumber(w, len, out + k)) {
                s = Step::Bad;
                if (reader.newlineBefore()) {
                    shortLine = line;
                    shortText = QStringLiteral("vertex");
                    for (int i = 0; i < k; ++i)
                        shortText += QLatin1Char(' ') + shownWord(taken[i], takenLen[i]);
                }
            } else if (k < 2) {
                takenLen[k] = std::min(len, int(sizeof taken[k]));
                std::memcpy(taken[k], w, size_t(takenLen[k]));
            }
        }
        return s;
    };

    float v[9];
    bool cutInside = false;
    while (step == Step::Ok && reader.next(&w, &len)) {
        // Words before the first facet and after the last are passed over.
        if (!wordIs(w, len, "facet", 5))
            continue;
        m_asciiSawFacet = true;
        step = keyword("normal", 6);
        if (step == Step::Ok)
            step = skipNormal();
        if (step == Step::Ok)
            step = keyword("outer", 5);
        if (step == Step::Ok)
            step = keyword("loop", 4);
        for (int k = 0; k < 3 && step == Step::Ok; ++k)
            step = vertex(v + 3 * k);
        if (step != Step::Ok) {
            cutInside = step == Step::End;
            break;
        }
        sink.add(v, 0);
        // What follows the corners up to the next "facet" lies between
        // groups ("endloop endfacet" as written, or other words) and is
        // passed over; a text that ends before its "endfacet" was still cut.
        bool closed = false;
        for (;;) {
            if (!reader.next(&w, &len)) {
                if (!closed)
                    step = Step::End;
                break;
            }
            if (wordIs(w, len, "facet", 5)) {
                reader.unread();
                break;
            }
            closed = closed || wordIs(w, len, "endfacet", 8) || wordIs(w, len, "endsolid", 8);
        }
    }
    m_asciiSawNul = reader.sawNul();

    if (step == Step::Bad) {
        if (shortLine > 0)
            m_lastError = tr("第 %1 行的顶点少于三个坐标（“%2”）")
                              .arg(QString::number(shortLine), shortText);
        else
            m_lastError = tr("第 %1 行无法读作 STL 文本（“%2”）")
                              .arg(QString::number(reader.line()), shownWord(w, len));
        qDebug() << "loadStreamAsAscii:" << m_lastError;
        facets = QVector<Facet>();
        return 0;
    }
    // Ending before a facet's "endfacet" means the file was cut short,
    // even when its corners were all read.
    m_truncated = step == Step::End;
    if (cutInside)
        qDebug() << "loadStreamAsAscii: the text ends inside a facet; that facet is dropped";
    // A file with facets never passes for one without.
    if (m_truncated && facets.isEmpty())
        m_lastError = tr("文件在第 %1 行中途结束，没有一个完整的三角面片")
                          .arg(QString::number(reader.line()));
    sink.finish(this, &m_droppedFacets, &m_zeroAreaFacets);
    return facets.size();
}

int StlContainor::loadStreamAsBinStl()
{
    facets.clear();
    m_droppedFacets = 0;
    m_truncated = false;
    m_zeroAreaFacets = 0;
    m_lastError.clear();
    QIODevice *device = stream.device();
    if (!device)
        return 0;

    char countBytes[4] = {0, 0, 0, 0};
    if (device->read(countBytes, 4) != 4)
        return 0;
    qint32 count = qFromLittleEndian<qint32>(countBytes);
    // A negative count says nothing of the length: the records run to the end.
    const bool countKnown = count >= 0;
    if (count < 0)
        count = std::numeric_limits<qint32>::max();
    if (count == 0)
        return 0;

    // Never trust the count for the allocation: reserve only what the
    // remaining data can hold.
    qint64 remaining
        = device->isSequential() ? device->bytesAvailable() : device->size() - device->pos();
    const qint64 expected = std::min<qint64>(count, std::max<qint64>(remaining, 0) / kRecordSize);
    if (expected > kMaxFacets) {
        m_lastError = tr("模型过大：%1 个三角面片，最多能容纳 %2 个")
                          .arg(QString::number(expected), QString::number(kMaxFacets));
        qDebug() << "loadStreamAsBinStl:" << m_lastError;
        return 0;
    }
    facets.reserve(int(expected));

    QByteArray block;
    block.resize(int(std::min<qint64>(kBinaryBlock, qint64(count) * kRecordSize)));
    FacetSink sink(facets);
    int held = 0; // bytes of a record carried over from the previous block
    int taken = 0; // complete records seen
    while (taken < count) {
        const qint64 want
            = std::min<qint64>(block.size() - held, (qint64(count) - taken) * kRecordSize - held);
        const qint64 got = device->read(block.data() + held, want);
        if (got <= 0)
            break;
        const int avail = held + int(got);
        const int records = avail / kRecordSize;
        const char *p = block.constData();
        for (int i = 0; i < records; ++i, p += kRecordSize) {
            float v[9];
            for (int k = 0; k < 9; ++k)
                v[k] = readFloat(p + 12 + 4 * k);
            sink.add(v, qFromLittleEndian<qint16>(p + 48));
        }
        taken += records;
        held = avail - records * kRecordSize;
        if (held > 0)
            std::memmove(block.data(), block.constData() + records * kRecordSize, size_t(held));
    }
    if (held > 0 && taken < count)
        qDebug() << "loadStreamAsBinStl: dropped a truncated last record of" << held << "bytes";
    m_truncated = (held > 0 && taken < count) || (countKnown && taken < count);
    sink.finish(this, &m_droppedFacets, &m_zeroAreaFacets);
    return facets.size();
}

qint64 StlContainor::maxFacets()
{
    return kMaxFacets;
}

namespace {

// Encodes the mesh as binary STL a block at a time; `put` takes each block
// and returns false to stop.
template<typename Put> bool encodeBinStl(const FacetArray &facets, Put put)
{
    QByteArray block;
    block.reserve(int(kBinaryBlock));
    char header[kHeaderSize + 4];
    std::memset(header, 0, sizeof header);
    std::memcpy(header, "ZELT Factory output", 19);
    qToLittleEndian<qint32>(facets.size(), header + kHeaderSize);
    block.append(header, sizeof header);

    char record[kRecordSize];
    for (const Facet &f : facets) {
        const QVector3D *vectors[4] = {&f.normal, &f.vertices[0], &f.vertices[1], &f.vertices[2]};
        char *p = record;
        for (const QVector3D *v : vectors) {
            for (int k = 0; k < 3; ++k, p += 4) {
                const float c = (*v)[k];
                quint32 bits;
                std::memcpy(&bits, &c, 4);
                qToLittleEndian(bits, p);
            }
        }
        qToLittleEndian<qint16>(f.attribute, p);
        block.append(record, kRecordSize);
        if (block.size() >= kBinaryBlock) {
            if (!put(block))
                return false;
            block.resize(0);
        }
    }
    return block.isEmpty() || put(block);
}

} // namespace

int StlContainor::saveAsBinStl(QIODevice *device)
{
    if (!device)
        return -1;
    if (!device->isOpen())
        device->open(QIODevice::ReadWrite | QIODevice::Truncate);
    if (!device->isOpen())
        return -1;
    stream.setDevice(device);
    stream.resetStatus();
    encodeBinStl(facets, [this](const QByteArray &block) {
        stream.writeRawData(block.constData(), block.size());
        return true;
    });
    device->close();
    return facets.size();
}

bool StlContainor::writeBinStl(QIODevice *device) const
{
    return encodeBinStl(
        facets, [device](const QByteArray &block) { return device->write(block) == block.size(); });
}

void StlContainor::showShared(const FacetArray &meshFacets, const QMatrix4x4 &placementLinear,
                              const QVector3D &placementOffset)
{
    facets = meshFacets;
    m_sharedData = facets.constData();
    linear = placementLinear;
    offset = placementOffset;
    ++m_revision;
}

bool StlContainor::showsShared() const
{
    return m_sharedData && facets.constData() == m_sharedData;
}

void StlContainor::leaveShared()
{
    // The vertices are about to be written (a copy of their own): the
    // placement goes into them.
    if (!m_sharedData)
        return;
    const bool was = showsShared();
    m_sharedData = nullptr;
    if (was && !linear.isIdentity()) {
        const QMatrix4x4 m = linear;
        linear = QMatrix4x4();
        const bool mirrors = m.determinant() < 0;
        for (Facet &f : facets) {
            for (QVector3D &v : f.vertices)
                v = m.map(v);
            if (mirrors)
                std::swap(f.vertices[1], f.vertices[2]);
            f.normal = cornerNormal(f.vertices[0], f.vertices[1], f.vertices[2]);
        }
    }
    linear = QMatrix4x4();
}

void StlContainor::updateBounds()
{
    if (facets.isEmpty())
        return;
    boundsMin = boundsMax = facets.constFirst().vertices[0];
    for (const Facet &f : std::as_const(facets)) {
        for (const QVector3D &v : f.vertices) {
            for (int k = 0; k < 3; ++k) {
                if (v[k] < boundsMin[k])
                    boundsMin[k] = v[k];
                else if (v[k] > boundsMax[k])
                    boundsMax[k] = v[k];
            }
        }
    }
}

void StlContainor::normalize()
{
    if (facets.isEmpty())
        return;
    updateBounds();
    shiftOntoPlatform();
}

void StlContainor::shiftOntoPlatform()
{
    float dx = 0, dy = 0, dz = 0;
    const float sx = boundsMin.x() + boundsMax.x();
    if (std::fabs(sx) > 0.1f)
        dx = -sx * 0.5f;
    const float sy = boundsMin.y() + boundsMax.y();
    if (std::fabs(sy) > 0.1f)
        dy = -sy * 0.5f;
    if (boundsMin.z() != 0.0f)
        dz = -boundsMin.z();

    const QVector3D shift(dx, dy, dz);
    leaveShared();
    for (Facet &f : facets) {
        for (QVector3D &v : f.vertices)
            v += shift;
    }
    moveCoarse(m_coarse, facets, shift);
    qDebug() << "StlContainor::normalize() : offset=" << shift;
}

void StlContainor::translate(float dx, float dy, float dz, bool moveVertices)
{
    if (facets.isEmpty())
        return;
    const QVector3D shift(dx, dy, dz);
    if (!moveVertices) {
        offset += shift;
        return;
    }
    leaveShared();
    for (Facet &f : facets) {
        for (QVector3D &v : f.vertices)
            v += shift;
    }
    moveCoarse(m_coarse, facets, shift);
    ++m_revision;
}

void StlContainor::scale(float sx, float sy, float sz)
{
    const QVector3D factor(sx, sy, sz);
    // A plate's mesh shown here is never written: the factor joins the
    // placement it is drawn with.
    if (showsShared()) {
        QMatrix4x4 s;
        s.scale(factor);
        linear = s * linear;
        ++m_revision;
        return;
    }
    // An odd number of negative factors mirrors the mesh: reversing each
    // triangle's corners keeps its front facing out. A non-uniform factor
    // turns the faces, so the normals are computed anew from the corners.
    const bool mirrors = (sx < 0) != ((sy < 0) != (sz < 0));
    for (Facet &f : facets) {
        for (QVector3D &v : f.vertices)
            v *= factor;
        if (mirrors)
            std::swap(f.vertices[1], f.vertices[2]);
        f.normal = cornerNormal(f.vertices[0], f.vertices[1], f.vertices[2]);
    }
    QMatrix4x4 m;
    m.scale(factor);
    m_coarse.transform(facets, m);
    ++m_revision;
}

void StlContainor::putOnPlatform()
{
    offset.setZ(0.0f);
    if (facets.isEmpty())
        return;
    float lowest = facets.constFirst().vertices[0].z();
    for (const Facet &f : std::as_const(facets))
        for (const QVector3D &v : f.vertices)
            lowest = std::min(lowest, v.z());
    if (lowest == 0.0f)
        return;
    const QVector3D shift(0.0f, 0.0f, -lowest);
    leaveShared();
    for (Facet &f : facets)
        for (QVector3D &v : f.vertices)
            v += shift;
    moveCoarse(m_coarse, facets, shift);
    ++m_revision;
}

void StlContainor::rotate(float ax, float ay, float az)
{
    const QQuaternion qx = QQuaternion::fromAxisAndAngle(1, 0, 0, ax);
    const QQuaternion qy = QQuaternion::fromAxisAndAngle(0, 1, 0, ay);
    const QQuaternion qz = QQuaternion::fromAxisAndAngle(0, 0, 1, az);
    const QQuaternion q = QQuaternion() * qx * qy * qz;
    leaveShared();
    for (Facet &f : facets) {
        f.normal = q.rotatedVector(f.normal);
        for (QVector3D &v : f.vertices)
            v = q.rotatedVector(v);
    }
    QMatrix4x4 m;
    m.rotate(q);
    m_coarse.transform(facets, m);
    normalize();
    ++m_revision;
}
