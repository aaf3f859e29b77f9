#pragma once

// STL data for tests, written byte by byte here so that the tests do not
// depend on the writer they check.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QVector3D>
#include <QVector>
#include <QtEndian>
#include <QtMath>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace zelttest {

struct Triangle
{
    Triangle() = default;
    Triangle(const QVector3D &a, const QVector3D &b, const QVector3D &c,
             const QVector3D &normal = QVector3D(), qint16 attribute = 0)
        : a(a)
        , b(b)
        , c(c)
        , normal(normal)
        , attribute(attribute)
    {
    }

    QVector3D a, b, c;
    QVector3D normal; // as written into the file (the reader ignores it)
    qint16 attribute = 0;

    std::array<QVector3D, 3> vertices() const { return {a, b, c}; }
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

// One 50-byte binary record.
inline void appendRecord(QByteArray &out, const Triangle &t)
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

// Binary STL: 80-byte header from `header` (zero padded), the count field
// (whatever the number of records), then the records.
inline QByteArray binaryStl(const QVector<Triangle> &tris, qint32 count,
                            const QByteArray &header = QByteArray())
{
    QByteArray out = header.left(80);
    out.append(QByteArray(80 - out.size(), '\0'));
    appendInt32(out, count);
    for (const Triangle &t : tris)
        appendRecord(out, t);
    return out;
}

inline QByteArray binaryStl(const QVector<Triangle> &tris, const QByteArray &header = QByteArray())
{
    return binaryStl(tris, tris.size(), header);
}

inline QByteArray plainNumber(float f)
{
    return QByteArray::number(double(f));
}

using NumberText = QByteArray (*)(float);

inline QByteArray asciiFacet(const Triangle &t, const QByteArray &eol = "\n",
                             NumberText number = plainNumber)
{
    auto vec = [number](const QVector3D &v) {
        return number(v.x()) + ' ' + number(v.y()) + ' ' + number(v.z());
    };
    QByteArray s;
    s += "  facet normal " + vec(t.normal) + eol;
    s += "    outer loop" + eol;
    s += "      vertex " + vec(t.a) + eol;
    s += "      vertex " + vec(t.b) + eol;
    s += "      vertex " + vec(t.c) + eol;
    s += "    endloop" + eol;
    s += "  endfacet" + eol;
    return s;
}

// ASCII STL; `number` writes one coordinate, so that a test can spell them.
inline QByteArray asciiStl(const QVector<Triangle> &tris,
                           const QByteArray &firstLine = "solid part", const QByteArray &eol = "\n",
                           NumberText number = plainNumber)
{
    QByteArray s = firstLine + eol;
    for (const Triangle &t : tris)
        s += asciiFacet(t, eol, number);
    s += "endsolid part" + eol;
    return s;
}

// Two triangles of the unit square at z = 0, counter-clockwise from above.
inline QVector<Triangle> square()
{
    Triangle t1 {QVector3D(0, 0, 0), QVector3D(1, 0, 0), QVector3D(1, 1, 0), QVector3D(), 7};
    Triangle t2 {QVector3D(0, 0, 0), QVector3D(1, 1, 0), QVector3D(0, 1, 0), QVector3D(), -2};
    return {t1, t2};
}

// The twelve triangles of the axis-aligned box from `lo` to `hi`, corners
// counter-clockwise seen from outside; normals left zero.
inline QVector<Triangle> box(const QVector3D &lo, const QVector3D &hi)
{
    const QVector3D p[8] = {
        {lo.x(), lo.y(), lo.z()}, {hi.x(), lo.y(), lo.z()}, {hi.x(), hi.y(), lo.z()},
        {lo.x(), hi.y(), lo.z()}, {lo.x(), lo.y(), hi.z()}, {hi.x(), lo.y(), hi.z()},
        {hi.x(), hi.y(), hi.z()}, {lo.x(), hi.y(), hi.z()},
    };
    const int quads[6][4] = {
        {0, 3, 2, 1}, // bottom, facing -Z
        {4, 5, 6, 7}, // top
        {0, 1, 5, 4}, // front, facing -Y
        {2, 3, 7, 6}, // back
        {1, 2, 6, 5}, // right
        {3, 0, 4, 7}, // left
    };
    QVector<Triangle> out;
    for (const auto &q : quads) {
        out.append(Triangle {p[q[0]], p[q[1]], p[q[2]], QVector3D(), 0});
        out.append(Triangle {p[q[0]], p[q[2]], p[q[3]], QVector3D(), 0});
    }
    return out;
}

// A closed UV sphere of radius r standing on z = 0 (centre at z = r), with
// `stacks` bands pole to pole and `slices` around; corners counter-clockwise
// seen from outside, no degenerate triangles at the poles. Normals left zero.
inline QVector<Triangle> sphere(int stacks, int slices, float r)
{
    const auto point = [&](int i, int j) {
        if (i == 0)
            return QVector3D(0, 0, 2 * r);
        if (i == stacks)
            return QVector3D(0, 0, 0);
        const double theta = M_PI * i / stacks, phi = 2 * M_PI * (j % slices) / slices;
        return QVector3D(float(r * std::sin(theta) * std::cos(phi)),
                         float(r * std::sin(theta) * std::sin(phi)),
                         float(r + r * std::cos(theta)));
    };
    QVector<Triangle> out;
    out.reserve(2 * stacks * slices);
    for (int i = 0; i < stacks; ++i) {
        for (int j = 0; j < slices; ++j) {
            const QVector3D a = point(i, j), b = point(i + 1, j), c = point(i + 1, j + 1),
                            d = point(i, j + 1);
            if (i != stacks - 1)
                out.append(Triangle(a, b, c));
            if (i != 0)
                out.append(Triangle(a, c, d));
        }
    }
    return out;
}

// A sphere of about `wanted` triangles.
inline QVector<Triangle> sphere(int wanted, float r)
{
    const int stacks = std::max(2, int(std::sqrt(wanted / 4.0)));
    return sphere(stacks, std::max(3, wanted / (2 * stacks)), r);
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(bytes) == bytes.size();
}

// A binary STL box spanning `lo` .. `hi`.
inline bool writeBoxStl(const QString &path, const QVector3D &lo, const QVector3D &hi)
{
    return writeFile(path, binaryStl(box(lo, hi)));
}

// A box of the given size, placed off-centre so that loading must move it.
inline bool writeBox(const QString &path, float sx, float sy, float sz)
{
    const QVector3D lo(3.0f, -7.0f, 2.0f);
    return writeBoxStl(path, lo, lo + QVector3D(sx, sy, sz));
}

} // namespace zelttest
