#pragma once

#include "support/gcodemoves.h"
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

// Bounds of the extruding moves, as the tests read them.
inline ExtrusionBounds extrusionBounds(const QByteArray &gcode)
{
    ExtrusionBounds b;
    for (const zelttest::ExtrudingMove &move : zelttest::extrudingMoves(gcode)) {
        b.filament += move.filament;
        for (const QPointF &p : {move.from, move.to}) {
            b.minX = qMin(b.minX, p.x());
            b.maxX = qMax(b.maxX, p.x());
            b.minY = qMin(b.minY, p.y());
            b.maxY = qMax(b.maxY, p.y());
        }
        b.maxZ = qMax(b.maxZ, move.z);
        ++b.moves;
    }
    return b;
}
