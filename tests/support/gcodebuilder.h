#pragma once

// Layered G-code of a sphere standing on the platform, the way a slicer
// lays it down (outer and inner wall loops, then infill lines cut into short
// pieces joined by travel moves), written at any size; and an independent
// reading of such a file into its extruded segments per layer.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QVector3D>
#include <QVector>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace zelttest {

struct GcodeSphere
{
    double radius = 5; // mm
    double layerHeight = 0.5;
    double infillSpacing = 1.0; // between infill lines
    double pieceMm = 1.0; // infill lines are cut into pieces this long
    double wallPieceMm = 1.0; // wall loops too
    double centreX = 145, centreY = 115;
};

// Writes the G-code to `path` a block at a time (never the whole file in
// memory); returns the number of extruding moves, -1 on a write error.
inline qint64 writeGcodeSphere(const QString &path, const GcodeSphere &s)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return -1;
    QByteArray out;
    out.reserve(1 << 20);
    char line[128];
    qint64 extruding = 0;
    bool ok = true;
    const auto put = [&](const char *text) {
        out.append(text);
        if (out.size() > (1 << 20) - 256) {
            ok = ok && file.write(out) == out.size();
            out.clear();
        }
    };
    const int layers = int(2 * s.radius / s.layerHeight);
    std::snprintf(line, sizeof line, ";FLAVOR:Marlin\n;LAYER_COUNT:%d\nM83\nG92 E0\n", layers);
    put(line);
    for (int i = 0; i < layers; ++i) {
        const double z = (i + 1) * s.layerHeight;
        const double h = z - s.layerHeight / 2 - s.radius;
        const double r = std::sqrt(std::max(0.0, s.radius * s.radius - h * h));
        std::snprintf(line, sizeof line, ";LAYER:%d\n", i);
        put(line);
        for (int wall = 0; wall < 2; ++wall) {
            const double wr = r - 0.4 * wall;
            if (wr < 0.5)
                continue;
            put(wall ? ";TYPE:WALL-INNER\n" : ";TYPE:WALL-OUTER\n");
            const int pieces = std::max(6, int(2 * M_PI * wr / s.wallPieceMm));
            std::snprintf(line, sizeof line, "G0 F7200 X%.2f Y%.2f Z%.2f\n", s.centreX + wr,
                          s.centreY, z);
            put(line);
            for (int k = 1; k <= pieces; ++k) {
                const double a = 2 * M_PI * k / pieces;
                std::snprintf(line, sizeof line, "G1 X%.2f Y%.2f E%.4f\n",
                              s.centreX + wr * std::cos(a), s.centreY + wr * std::sin(a),
                              0.033 * s.wallPieceMm);
                put(line);
                ++extruding;
            }
            put("G1 E-1\n"); // retraction, then the prime below
            put("G1 E1\n");
        }
        const double inner = r - 0.8;
        if (inner < 1)
            continue;
        put(";TYPE:FILL\n");
        bool forward = true;
        for (double y = -inner + s.infillSpacing / 2; y < inner; y += s.infillSpacing) {
            const double half = std::sqrt(inner * inner - y * y);
            const int pieces = std::max(1, int(2 * half / s.pieceMm));
            const double x0 = forward ? -half : half, step = (forward ? 2 : -2) * half / pieces;
            std::snprintf(line, sizeof line, "G0 X%.2f Y%.2f\n", s.centreX + x0, s.centreY + y);
            put(line);
            for (int k = 1; k <= pieces; ++k) {
                std::snprintf(line, sizeof line, "G1 X%.2f E%.4f\n", s.centreX + x0 + step * k,
                              0.033 * std::fabs(step));
                put(line);
                ++extruding;
            }
            forward = !forward;
        }
    }
    put(";End of Gcode\n");
    ok = ok && file.write(out) == out.size();
    file.close();
    return ok ? extruding : -1;
}

struct ExtrudedSegment
{
    QVector3D from, to;
    QByteArray type; // the ";TYPE:" in force
    bool extruding = true; // false: a travel move
};

// Every move of the head in each ";LAYER:" of G-code written as above
// (G0/G1 with X, Y, Z and relative E; arcs and other commands are not
// followed): extruding ones and travel. Moves before the first layer mark
// are left out.
inline QVector<QVector<ExtrudedSegment>> headMovesByLayer(const QByteArray &gcode)
{
    QVector<QVector<ExtrudedSegment>> layers;
    QVector3D pos;
    QByteArray type;
    for (const QByteArray &raw : gcode.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith(";LAYER:")) {
            layers.append(QVector<ExtrudedSegment>());
            continue;
        }
        if (line.startsWith(";TYPE:")) {
            type = line.mid(6);
            continue;
        }
        if (!line.startsWith("G0 ") && !line.startsWith("G1 "))
            continue;
        QVector3D next = pos;
        double e = 0;
        for (const QByteArray &word : line.mid(3).split(' ')) {
            if (word.isEmpty())
                continue;
            const float v = word.mid(1).toFloat();
            switch (word.at(0)) {
            case 'X':
                next.setX(v);
                break;
            case 'Y':
                next.setY(v);
                break;
            case 'Z':
                next.setZ(v);
                break;
            case 'E':
                e = word.mid(1).toDouble();
                break;
            default:
                break;
            }
        }
        if (next != pos && !layers.isEmpty())
            layers.last().append(ExtrudedSegment {pos, next, type, e > 0});
        pos = next;
    }
    return layers;
}

// The extruded segments of each ";LAYER:" (see headMovesByLayer).
inline QVector<QVector<ExtrudedSegment>> extrudedSegmentsByLayer(const QByteArray &gcode)
{
    QVector<QVector<ExtrudedSegment>> layers = headMovesByLayer(gcode);
    for (QVector<ExtrudedSegment> &layer : layers) {
        QVector<ExtrudedSegment> extruded;
        for (const ExtrudedSegment &s : qAsConst(layer))
            if (s.extruding)
                extruded.append(s);
        layer = extruded;
    }
    return layers;
}

} // namespace zelttest
