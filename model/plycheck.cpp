// The PLY header read and held against the file's size before assimp sees
// the file: assimp loops forever on a header without end_header, crashes on
// binary ones, and trusts the counts of the header.
#include <QCoreApplication>
#include <QFile>
#include <QList>

#include "meshformats.h"

namespace {

// Counted from the start of the data, including blank lines before the magic word. It bounds the
// search when end_header is absent.
constexpr int kHeaderLimit = 64 * 1024;

// Only the layout of a property, enough to step over it in binary data. A nonzero countSize is
// what marks a list: one with uchar counts and int items has countSize 1 and size 4.
struct Property
{
    int size = 0; // bytes of the scalar, or of the list's items
    int countSize = 0; // a list: bytes of its count, else 0
    bool countSigned = false;
};

// Elements are kept in header order, because the data follows in that same order and the walk
// relies on it.
struct Element
{
    QByteArray name;
    qint64 count = 0;
    QVector<Property> properties;
};

// Bytes of a scalar type under either family of PLY names. Zero means the name is unknown, and the
// header parser then refuses the line.
int typeSize(const QByteArray &t)
{
    if (t == "char" || t == "uchar" || t == "int8" || t == "uint8")
        return 1;
    if (t == "short" || t == "ushort" || t == "int16" || t == "uint16")
        return 2;
    if (t == "int" || t == "uint" || t == "int32" || t == "uint32" || t == "float"
        || t == "float32")
        return 4;
    if (t == "double" || t == "float64")
        return 8;
    return 0;
}

// Used to refuse lists whose length is given in a floating-point type, since the walk assembles
// lengths as integers.
bool isFloatType(const QByteArray &t)
{
    return t == "float" || t == "float32" || t == "double" || t == "float64";
}

// The shared exit for data that ends too early. Setting *truncated lets the caller tell this case
// from other refusals, which also return a text but leave it false.
QString cutShort(qint64 announced, qint64 present, bool *truncated, int *facesPresent)
{
    *truncated = true;
    *facesPresent = int(std::min<qint64>(present, INT_MAX));
    return QCoreApplication::translate("ModelLoader",
                                       "文件在中途结束：文件头说有 %1 个面，只有 %2 个完整")
        .arg(announced)
        .arg(present);
}

} // namespace

// Returns an empty string when the data holds at least what the header announces, else the message
// to show. Both out pointers must be valid; they are reset first, so they have defined values on
// every return.
QString checkPlyData(const QByteArray &data, bool *truncated, int *facesPresent)
{
    *truncated = false;
    *facesPresent = 0;
    int pos = 0;
    // Blank lines before the magic word are no reason to refuse a file.
    while (pos < data.size()
           && (data[pos] == '\n' || data[pos] == '\r' || data[pos] == ' ' || data[pos] == '\t'))
        ++pos;
    const int headerEnd = int(std::min<qint64>(data.size(), kHeaderLimit));
    enum { Unknown, Ascii, Little, Big } format = Unknown;
    QVector<Element> elements;
    int lineNumber = 0;
    bool ended = false;
    while (pos < headerEnd) {
        int eol = data.indexOf('\n', pos);
        // A line without its newline inside the limit is not parsed; the loop ends with `ended`
        // still false and the header is refused below.
        if (eol < 0 || eol >= headerEnd)
            break;
        ++lineNumber;
        const QByteArray line = data.mid(pos, eol - pos).trimmed();
        // Moved past the newline before the line is judged, so that after end_header `pos` is
        // already the first byte of the data.
        pos = eol + 1;
        const QList<QByteArray> w = line.simplified().split(' ');
        if (lineNumber == 1) {
            if (line != "ply")
                return QCoreApplication::translate("ModelLoader",
                                                   "不是 PLY 文件（第一行不是 ply）");
            continue;
        }
        // Splitting an empty line still yields one empty word, so w[0] can be read here.
        if (line.isEmpty() || w[0] == "comment" || w[0] == "obj_info")
            continue;
        if (w[0] == "end_header") {
            ended = true;
            break;
        }
        // Built ahead of the checks so that every malformed format, element or property line can
        // return the same message. The quoted text is capped at 80 bytes.
        const QString bad
            = QCoreApplication::translate("ModelLoader", "PLY 文件头第 %1 行无法识别（“%2”）")
                  .arg(lineNumber)
                  .arg(QString::fromUtf8(line.left(80)));
        if (w[0] == "format") {
            if (w.size() < 2)
                return bad;
            if (w[1] == "ascii")
                format = Ascii;
            else if (w[1] == "binary_little_endian")
                format = Little;
            else if (w[1] == "binary_big_endian")
                format = Big;
            else
                return bad;
        } else if (w[0] == "element") {
            bool ok = false;
            const qint64 count = w.size() == 3 ? w[2].toLongLong(&ok) : -1;
            // `ok` stays false unless the line has exactly three words, so w[1] exists when the
            // element is added. The INT_MAX cap keeps the later products of count and size within
            // qint64.
            if (!ok || count < 0 || count > INT_MAX)
                return bad;
            elements.append({w[1], count, {}});
        } else if (w[0] == "property") {
            // A property belongs to the element line above it, so one that comes before any
            // element has no owner.
            if (elements.isEmpty())
                return bad;
            Property p;
            // "property list uchar int vertex_indices" has five words and gives countSize 1 and
            // size 4; "property float x" has three and gives size 4.
            if (w.size() == 5 && w[1] == "list") {
                p.countSize = typeSize(w[2]);
                p.size = typeSize(w[3]);
                if (p.countSize == 0 || p.size == 0 || isFloatType(w[2]))
                    return bad;
                // Only signed types can carry a negative length. In an unsigned one the top bit is
                // just part of a large number.
                p.countSigned = w[2] == "char" || w[2] == "int8" || w[2] == "short"
                    || w[2] == "int16" || w[2] == "int" || w[2] == "int32";
            } else if (w.size() == 3) {
                p.size = typeSize(w[1]);
                if (p.size == 0)
                    return bad;
            } else {
                return bad;
            }
            elements.last().properties.append(p);
        } else {
            // Data where the header should go on: the header never ended.
            return QCoreApplication::translate("ModelLoader",
                                               "PLY 文件头没有以 end_header 结束（第 %1 行是“%2”）")
                .arg(lineNumber)
                .arg(QString::fromUtf8(line.left(80)));
        }
    }
    if (!ended)
        return QCoreApplication::translate("ModelLoader",
                                           "PLY 文件头没有在文件的前 64 KiB 内以 end_header 结束");
    if (format == Unknown)
        return QCoreApplication::translate("ModelLoader", "PLY 文件头没有 format 行");

    // The data as the counts announce it.
    qint64 faceAnnounced = 0;
    // Summed over every element named face, as this total is what the message quotes.
    for (const Element &e : elements)
        if (e.name == "face")
            faceAnnounced += e.count;
    if (format == Ascii) {
        // One element a line; what is present is counted by its lines.
        qint64 lines = 0;
        for (int i = pos; i < data.size();) {
            int eol = data.indexOf('\n', i);
            if (eol < 0)
                eol = data.size();
            // A line counts once it holds something other than spaces, tabs or a carriage return.
            // The last line counts even without a newline.
            for (int k = i; k < eol; ++k) {
                const char c = data[k];
                if (c != ' ' && c != '\t' && c != '\r') {
                    ++lines;
                    break;
                }
            }
            i = eol + 1;
        }
        qint64 needed = 0, facesWhole = 0, before = 0;
        for (const Element &e : elements) {
            if (e.properties.isEmpty() && e.count > 0)
                return QCoreApplication::translate("ModelLoader", "PLY 元素 %1 没有属性")
                    .arg(QString::fromUtf8(e.name));
            // Lines left after the earlier elements belong to this one. With 8 vertices, 12 faces
            // and 15 lines, 15 - 8 leaves 7 faces; with 5 lines the difference is negative and is
            // raised to 0.
            if (e.name == "face")
                facesWhole += std::max<qint64>(0, std::min(e.count, lines - before));
            before += e.count;
            needed += e.count;
        }
        // Surplus lines are accepted; only too few are a problem.
        if (lines < needed)
            return cutShort(faceAnnounced, facesWhole, truncated, facesPresent);
        return QString();
    }

    // Binary: every element walked, lists by their counts, without reading
    // a value.
    const auto *bytes = reinterpret_cast<const uchar *>(data.constData());
    const qint64 size = data.size();
    // Offset of the next byte not yet accounted for. In the list walk it may run past `size`,
    // which is how a cut item is noticed.
    qint64 at = pos;
    qint64 facesWhole = 0;
    for (const Element &e : elements) {
        // The least one item can take: scalars in full, a list only by its count. Three floats
        // give 12, a lone list with a uchar count gives 1.
        qint64 fixed = 0;
        bool hasList = false;
        for (const Property &p : e.properties) {
            if (p.countSize)
                hasList = true;
            fixed += p.countSize ? p.countSize : p.size;
        }
        if (e.count > 0 && fixed == 0)
            return QCoreApplication::translate("ModelLoader", "PLY 元素 %1 没有属性")
                .arg(QString::fromUtf8(e.name));
        if (!hasList) {
            const qint64 whole = std::min<qint64>(e.count, (size - at) / fixed);
            if (e.name == "face")
                facesWhole += whole;
            if (whole < e.count)
                return cutShort(faceAnnounced, e.name == "face" ? facesWhole : 0, truncated,
                                facesPresent);
            at += e.count * fixed;
            continue;
        }
        for (qint64 i = 0; i < e.count; ++i) {
            for (const Property &p : e.properties) {
                if (!p.countSize) {
                    at += p.size;
                    continue;
                }
                // The count has to lie inside the data before its bytes are read. Setting `at` to
                // size + 1 makes the check after the loop report the item as cut.
                if (at + p.countSize > size) {
                    at = size + 1;
                    break;
                }
                qint64 n = 0;
                const uchar *c = bytes + at;
                for (int k = 0; k < p.countSize; ++k) {
                    // Little endian puts the first byte lowest, big endian highest. A two-byte
                    // length of 3 is 03 00 in the first and 00 03 in the second, and both give 3.
                    const int shift = format == Little ? 8 * k : 8 * (p.countSize - 1 - k);
                    n |= qint64(c[k]) << shift;
                }
                // `n` is assembled without sign extension, so the sign is read from the type's top
                // bit: a char count of 0xFF gives 255, and 255 >> 7 is 1. Without this, a negative
                // length would be taken for a huge one.
                if (p.countSigned && (n >> (8 * p.countSize - 1)) & 1)
                    return QCoreApplication::translate("ModelLoader",
                                                       "PLY 元素 %1 的第 %2 项列表长度为负")
                        .arg(QString::fromUtf8(e.name))
                        .arg(i + 1);
                // The items are skipped, not read: a uchar count of 3 with int items moves on by 1
                // + 3 * 4 = 13 bytes. Counts have at most four bytes and items eight, so the
                // product fits in qint64.
                at += p.countSize + n * p.size;
            }
            // Ending exactly at `size` is a whole item. Testing after each item also stops the
            // walk at the first one cut, however large the announced count is.
            if (at > size) {
                if (e.name == "face")
                    return cutShort(faceAnnounced, facesWhole, truncated, facesPresent);
                return cutShort(faceAnnounced, 0, truncated, facesPresent);
            }
            if (e.name == "face")
                ++facesWhole;
        }
    }
    // Bytes left over after the last element are accepted.
    return QString();
}

QString checkPlyFile(QFile *file, bool *truncated, int *facesPresent)
{
    const qint64 size = file->size();
    // The limit is 2147483647 bytes, the largest int, because the data size and the positions in
    // checkPlyData are ints.
    if (size > (qint64(1) << 31) - 1) {
        *truncated = false;
        return QCoreApplication::translate("ModelLoader", "文件过大（超过 2 GB）");
    }
    // Mapped, so that the check costs no copy of the file.
    const uchar *mapped = size > 0 ? file->map(0, size) : nullptr;
    QByteArray data;
    // When mapping fails the file is read into memory instead, and that allocation can throw for a
    // large file.
    try {
        data = mapped ? QByteArray::fromRawData(reinterpret_cast<const char *>(mapped), int(size))
                      : file->readAll();
    } catch (const std::bad_alloc &) {
        *truncated = false;
        return QCoreApplication::translate("ModelLoader", "内存不足，无法读取模型");
    }
    const QString problem = checkPlyData(data, truncated, facesPresent);
    // The array only points into the mapping, so it is dropped before the memory is unmapped.
    data = QByteArray();
    if (mapped)
        file->unmap(const_cast<uchar *>(mapped));
    // readAll() leaves the position at the end; rewinding lets the caller read the file from its
    // start.
    file->seek(0);
    return problem;
}
