#pragma once

#include <QFile>
#include <QString>
#include <QVector3D>
#include <QtEndian>

#include <cstring>

// Writes a binary STL box spanning `low` .. `high` (12 triangles).
inline bool writeBoxStl(const QString &path, const QVector3D &low, const QVector3D &high)
{
    const float x[2] = {low.x(), high.x()}, y[2] = {low.y(), high.y()}, z[2] = {low.z(), high.z()};
    auto corner = [&](int i, int j, int k) { return QVector3D(x[i], y[j], z[k]); };
    const QVector3D quads[6][4] = {
        {corner(0, 0, 0), corner(0, 1, 0), corner(1, 1, 0), corner(1, 0, 0)},
        {corner(0, 0, 1), corner(1, 0, 1), corner(1, 1, 1), corner(0, 1, 1)},
        {corner(0, 0, 0), corner(1, 0, 0), corner(1, 0, 1), corner(0, 0, 1)},
        {corner(0, 1, 0), corner(0, 1, 1), corner(1, 1, 1), corner(1, 1, 0)},
        {corner(0, 0, 0), corner(0, 0, 1), corner(0, 1, 1), corner(0, 1, 0)},
        {corner(1, 0, 0), corner(1, 1, 0), corner(1, 1, 1), corner(1, 0, 1)},
    };
    QByteArray data(80, '\0');
    const quint32 count = qToLittleEndian<quint32>(12);
    data.append(reinterpret_cast<const char *>(&count), 4);
    auto put = [&data](const QVector3D &v) {
        const float f[3] = {v.x(), v.y(), v.z()};
        data.append(reinterpret_cast<const char *>(f), sizeof f);
    };
    for (const auto &q : quads) {
        const int tris[2][3] = {{0, 1, 2}, {0, 2, 3}};
        for (const auto &t : tris) {
            put(QVector3D::normal(q[t[0]], q[t[1]], q[t[2]]));
            for (int v : t)
                put(q[v]);
            data.append(2, '\0');
        }
    }
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// The value of a ";KEY:value" header line of a G-code file; key includes the colon.
inline QString gcodeHeaderValue(const QByteArray &gcode, const QByteArray &key)
{
    int start = 0;
    if (!gcode.startsWith(";" + key)) {
        const int at = gcode.indexOf("\n;" + key);
        if (at < 0)
            return QString();
        start = at + 1;
    }
    start += 1 + key.size();
    const int end = gcode.indexOf('\n', start);
    return QString::fromUtf8(gcode.mid(start, end < 0 ? -1 : end - start)).trimmed();
}

struct ExtrusionBounds
{
    double minX = 1e9, minY = 1e9, maxX = -1e9, maxY = -1e9, maxZ = -1e9;
    int moves = 0;
};

// Bounds of the extruding G1 moves (absolute E, G92 resets), read line by line.
inline ExtrusionBounds extrusionBounds(const QByteArray &gcode)
{
    ExtrusionBounds b;
    double x = 0, y = 0, z = 0, e = 0;
    for (const QByteArray &raw : gcode.split('\n')) {
        const QByteArray line
            = raw.left(raw.indexOf(';') < 0 ? raw.size() : raw.indexOf(';')).trimmed();
        const QList<QByteArray> words = line.split(' ');
        if (words.isEmpty())
            continue;
        if (words[0] == "G92") {
            for (const QByteArray &w : words)
                if (w.startsWith('E'))
                    e = w.mid(1).toDouble();
            continue;
        }
        if (words[0] != "G0" && words[0] != "G1")
            continue;
        double nx = x, ny = y, nz = z, ne = e;
        bool hasE = false;
        for (const QByteArray &w : words) {
            if (w.startsWith('X'))
                nx = w.mid(1).toDouble();
            if (w.startsWith('Y'))
                ny = w.mid(1).toDouble();
            if (w.startsWith('Z'))
                nz = w.mid(1).toDouble();
            if (w.startsWith('E')) {
                ne = w.mid(1).toDouble();
                hasE = true;
            }
        }
        if (hasE && ne > e && (nx != x || ny != y)) {
            for (double px : {x, nx}) {
                b.minX = qMin(b.minX, px);
                b.maxX = qMax(b.maxX, px);
            }
            for (double py : {y, ny}) {
                b.minY = qMin(b.minY, py);
                b.maxY = qMax(b.maxY, py);
            }
            b.maxZ = qMax(b.maxZ, nz);
            ++b.moves;
        }
        if (hasE)
            e = ne;
        x = nx, y = ny, z = nz;
    }
    return b;
}
