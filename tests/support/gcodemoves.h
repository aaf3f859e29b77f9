#pragma once

// The extruding moves of a G-code file, read by the tests themselves (not
// by the program's reader): G0/G1 with absolute E, G92 resets.

#include <QByteArray>
#include <QList>
#include <QPointF>
#include <QVector>

namespace zelttest {

struct ExtrudingMove
{
    QPointF from;
    QPointF to;
    double z = 0.0;
    double filament = 0.0; // mm of E pushed by the move
    QByteArray type; // the feature of the last ";TYPE:" mark ("FILL", "SUPPORT", ...)
};

inline QVector<ExtrudingMove> extrudingMoves(const QByteArray &gcode)
{
    QVector<ExtrudingMove> moves;
    double x = 0, y = 0, z = 0, e = 0;
    QByteArray type;
    for (const QByteArray &raw : gcode.split('\n')) {
        if (raw.startsWith(";TYPE:")) {
            type = raw.mid(6).trimmed();
            continue;
        }
        const int comment = raw.indexOf(';');
        const QList<QByteArray> words
            = (comment < 0 ? raw : raw.left(comment)).simplified().split(' ');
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
        for (const QByteArray &w : words) {
            if (w.startsWith('X'))
                nx = w.mid(1).toDouble();
            else if (w.startsWith('Y'))
                ny = w.mid(1).toDouble();
            else if (w.startsWith('Z'))
                nz = w.mid(1).toDouble();
            else if (w.startsWith('E'))
                ne = w.mid(1).toDouble();
        }
        if (ne > e && (nx != x || ny != y))
            moves.append({QPointF(x, y), QPointF(nx, ny), nz, ne - e, type});
        x = nx, y = ny, z = nz, e = ne;
    }
    return moves;
}

} // namespace zelttest
