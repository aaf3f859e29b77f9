#pragma once

// Small STL files for the window tests, written by hand here so that the
// tests do not depend on the writer they check.

#include <QByteArray>
#include <QDataStream>
#include <QFile>
#include <QVector3D>
#include <QVector>

#include <array>
#include <limits>

using Triangle = std::array<QVector3D, 3>;

// The twelve triangles of an axis-aligned box from `lo` to `hi`.
inline QVector<Triangle> boxTriangles(const QVector3D &lo, const QVector3D &hi)
{
    const QVector3D c[8] = {
        {lo.x(), lo.y(), lo.z()}, {hi.x(), lo.y(), lo.z()}, {hi.x(), hi.y(), lo.z()},
        {lo.x(), hi.y(), lo.z()}, {lo.x(), lo.y(), hi.z()}, {hi.x(), lo.y(), hi.z()},
        {hi.x(), hi.y(), hi.z()}, {lo.x(), hi.y(), hi.z()},
    };
    const int faces[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                              {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
    QVector<Triangle> triangles;
    for (const auto &f : faces)
        triangles.append({c[f[0]], c[f[1]], c[f[2]]});
    return triangles;
}

inline QByteArray binaryStl(const QVector<Triangle> &triangles)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out.setFloatingPointPrecision(QDataStream::SinglePrecision);
    QByteArray header("fixture");
    header.resize(80);
    header.fill('\0', 80);
    out.writeRawData(header.constData(), 80);
    out << qint32(triangles.size());
    for (const Triangle &t : triangles) {
        out << 0.0f << 0.0f << 0.0f;
        for (const QVector3D &v : t)
            out << v.x() << v.y() << v.z();
        out << qint16(0);
    }
    return bytes;
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(bytes) == bytes.size();
}

// A box of the given size, placed off-centre so that loading must move it.
inline bool writeBox(const QString &path, float sx, float sy, float sz)
{
    const QVector3D lo(3.0f, -7.0f, 2.0f);
    return writeFile(path, binaryStl(boxTriangles(lo, lo + QVector3D(sx, sy, sz))));
}
