#pragma once

// Builders for STL data and a capture of the debug log, shared by the model tests.

#include "stlcontainor.h"

#include <QBuffer>
#include <QByteArray>
#include <QStringList>
#include <QVector3D>
#include <QtEndian>

#include <cstring>
#include <limits>

namespace stltest {

struct Tri
{
    QVector3D a, b, c;
    QVector3D normal; // as written into the file (ignored by the reader)
    qint16 attribute = 0;
};

inline void appendFloat(QByteArray &out, float f)
{
    quint32 bits;
    std::memcpy(&bits, &f, 4);
    char b[4];
    qToLittleEndian(bits, b);
    out.append(b, 4);
}

inline void appendInt32(QByteArray &out, qint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

inline void appendRecord(QByteArray &out, const Tri &t)
{
    for (const QVector3D &v : {t.normal, t.a, t.b, t.c}) {
        appendFloat(out, v.x());
        appendFloat(out, v.y());
        appendFloat(out, v.z());
    }
    char b[2];
    qToLittleEndian(t.attribute, b);
    out.append(b, 2);
}

// 80-byte header from `text` (zero padded), the count, then the records.
inline QByteArray binaryStl(const QVector<Tri> &tris, qint32 count,
                            const QByteArray &text = QByteArray())
{
    QByteArray out = text.left(80);
    out.append(QByteArray(80 - out.size(), '\0'));
    appendInt32(out, count);
    for (const Tri &t : tris)
        appendRecord(out, t);
    return out;
}

inline QByteArray binaryStl(const QVector<Tri> &tris, const QByteArray &text = QByteArray())
{
    return binaryStl(tris, tris.size(), text);
}

inline QByteArray asciiFacet(const Tri &t, const char *eol = "\n")
{
    auto vec = [](const QVector3D &v) {
        return QByteArray::number(v.x()) + ' ' + QByteArray::number(v.y()) + ' '
            + QByteArray::number(v.z());
    };
    QByteArray s;
    s += "  facet normal " + vec(t.normal) + eol;
    s += QByteArray("    outer loop") + eol;
    s += "      vertex " + vec(t.a) + eol;
    s += "      vertex " + vec(t.b) + eol;
    s += "      vertex " + vec(t.c) + eol;
    s += QByteArray("    endloop") + eol;
    s += QByteArray("  endfacet") + eol;
    return s;
}

inline QByteArray asciiStl(const QVector<Tri> &tris, const QByteArray &firstLine = "solid part",
                           const char *eol = "\n")
{
    QByteArray s = firstLine + eol;
    for (const Tri &t : tris)
        s += asciiFacet(t, eol);
    s += QByteArray("endsolid part") + eol;
    return s;
}

// Two triangles of the unit square at z = 0, counter-clockwise from above.
inline QVector<Tri> square()
{
    Tri t1 {QVector3D(0, 0, 0), QVector3D(1, 0, 0), QVector3D(1, 1, 0), QVector3D(), 7};
    Tri t2 {QVector3D(0, 0, 0), QVector3D(1, 1, 0), QVector3D(0, 1, 0), QVector3D(), -2};
    return {t1, t2};
}

// Twelve triangles of an axis-aligned box, corners counter-clockwise seen
// from outside.
inline QVector<Tri> box(const QVector3D &lo, const QVector3D &hi)
{
    const QVector3D p[8] = {
        {lo.x(), lo.y(), lo.z()}, {hi.x(), lo.y(), lo.z()}, {hi.x(), hi.y(), lo.z()},
        {lo.x(), hi.y(), lo.z()}, {lo.x(), lo.y(), hi.z()}, {hi.x(), lo.y(), hi.z()},
        {hi.x(), hi.y(), hi.z()}, {lo.x(), hi.y(), hi.z()},
    };
    const int quads[6][4]
        = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {2, 3, 7, 6}, {1, 2, 6, 5}, {3, 0, 4, 7}};
    QVector<Tri> out;
    for (const auto &q : quads) {
        out.append(Tri {p[q[0]], p[q[1]], p[q[2]], QVector3D(), 0});
        out.append(Tri {p[q[0]], p[q[2]], p[q[3]], QVector3D(), 0});
    }
    return out;
}

// Runs loadStream on `data` through a QBuffer, as the file commands do with a file.
inline int load(StlContainor &c, const QByteArray &data)
{
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    c.stream.setDevice(&buffer);
    const int n = c.loadStream();
    c.stream.setDevice(nullptr);
    return n;
}

inline QByteArray save(StlContainor &c)
{
    QBuffer buffer;
    const int n = c.saveAsBinStl(&buffer);
    c.stream.setDevice(nullptr);
    return n < 0 ? QByteArray() : buffer.data();
}

struct Extent
{
    QVector3D min, max;
    QVector3D size() const { return max - min; }
};

inline Extent extent(const StlContainor &c)
{
    Extent e;
    if (c.facets.isEmpty())
        return e;
    e.min = e.max = c.facets.first().vertices[0];
    for (const Facet &f : c.facets) {
        for (const QVector3D &v : f.vertices) {
            for (int k = 0; k < 3; ++k) {
                e.min[k] = std::min(e.min[k], v[k]);
                e.max[k] = std::max(e.max[k], v[k]);
            }
        }
    }
    return e;
}

inline bool near(const QVector3D &a, const QVector3D &b, float tol = 1e-4f)
{
    return (a - b).length() <= tol;
}

// Collects the debug lines written while it lives.
class LogCapture
{
public:
    LogCapture()
    {
        lines().clear();
        m_previous = qInstallMessageHandler(&LogCapture::handler);
    }
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    static QStringList &lines()
    {
        static QStringList l;
        return l;
    }
    bool contains(const QString &text) const
    {
        for (const QString &l : lines())
            if (l.contains(text))
                return true;
        return false;
    }

private:
    static void handler(QtMsgType, const QMessageLogContext &, const QString &msg)
    {
        lines().append(msg);
    }
    QtMessageHandler m_previous;
};

} // namespace stltest
