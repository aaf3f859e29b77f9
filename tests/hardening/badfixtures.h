#pragma once

// Small STL files, good and bad, written byte by byte here so that the tests
// do not depend on the writer they check.

#include <QByteArray>
#include <QVector3D>
#include <QVector>
#include <QtEndian>

#include <array>
#include <cstring>

using Triangle = std::array<QVector3D, 3>;

// The twelve triangles of the box from `lo` to `hi`.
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

// Binary STL with the given count field (whatever the number of records).
inline QByteArray binaryStl(const QVector<Triangle> &triangles, qint32 count)
{
    QByteArray bytes(80, '\0');
    std::memcpy(bytes.data(), "fixture", 7);
    char word[4];
    qToLittleEndian(count, word);
    bytes.append(word, 4);
    for (const Triangle &t : triangles) {
        float v[12] = {0, 0, 0};
        for (int k = 0; k < 3; ++k)
            for (int a = 0; a < 3; ++a)
                v[3 + 3 * k + a] = t[size_t(k)][a];
        for (float f : v) {
            quint32 bits;
            std::memcpy(&bits, &f, 4);
            qToLittleEndian(bits, word);
            bytes.append(word, 4);
        }
        bytes.append(2, '\0');
    }
    return bytes;
}

inline QByteArray binaryStl(const QVector<Triangle> &triangles)
{
    return binaryStl(triangles, triangles.size());
}

// ASCII STL; `number` writes one coordinate, so that a test can spell them.
template<typename NumberText>
QByteArray asciiStl(const QVector<Triangle> &triangles, const QByteArray &firstLine,
                    NumberText number, const QByteArray &eol = "\n")
{
    QByteArray text = firstLine + eol;
    for (const Triangle &t : triangles) {
        text += "  facet normal 0 0 0" + eol + "    outer loop" + eol;
        for (const QVector3D &v : t)
            text += "      vertex " + number(v.x()) + ' ' + number(v.y()) + ' ' + number(v.z())
                + eol;
        text += "    endloop" + eol + "  endfacet" + eol;
    }
    text += "endsolid fixture" + eol;
    return text;
}

inline QByteArray plainNumber(float f)
{
    return QByteArray::number(double(f));
}
