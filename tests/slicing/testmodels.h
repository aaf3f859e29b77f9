#pragma once

#include "support/stlbuilder.h"

#include <QFile>
#include <QString>
#include <QVector3D>
#include <QtEndian>

#include <cstring>

using zelttest::writeBoxStl;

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
    double filament = 0; // mm pushed by those moves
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
            b.filament += ne - e;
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
