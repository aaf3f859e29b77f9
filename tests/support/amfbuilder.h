#pragma once

// AMF documents written by hand for the loader's tests.

#include <QByteArray>

namespace zelttest {

// An <object> holding the box from (0,0,0) to `size`, its twelve triangles
// counter-clockwise from outside, split over `volumes` volumes (1, 2 or 3);
// `lastIndex` replaces the last corner index (to point past the vertices).
inline QByteArray amfBoxObject(const QByteArray &id, double sx, double sy, double sz,
                               int volumes = 1, const QByteArray &lastIndex = QByteArray())
{
    const double p[8][3] = {{0, 0, 0},  {sx, 0, 0},  {sx, sy, 0},  {0, sy, 0},
                            {0, 0, sz}, {sx, 0, sz}, {sx, sy, sz}, {0, sy, sz}};
    const int t[12][3] = {{0, 3, 2}, {0, 2, 1}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                          {2, 3, 7}, {2, 7, 6}, {1, 2, 6}, {1, 6, 5}, {3, 0, 4}, {3, 4, 7}};
    QByteArray s = "<object id=\"" + id + "\"><metadata type=\"name\">box" + id
        + "</metadata><mesh><vertices>";
    for (const auto &v : p)
        s += "<vertex><coordinates><x>" + QByteArray::number(v[0]) + "</x><y>"
            + QByteArray::number(v[1]) + "</y><z>" + QByteArray::number(v[2])
            + "</z></coordinates></vertex>";
    s += "</vertices><volume>";
    for (int i = 0; i < 12; ++i) {
        if (i > 0 && i % (12 / volumes) == 0)
            s += "</volume><volume materialid=\"" + QByteArray::number(i) + "\">";
        s += "<triangle><v1>" + QByteArray::number(t[i][0]) + "</v1><v2>"
            + QByteArray::number(t[i][1]) + "</v2><v3>"
            + (i == 11 && !lastIndex.isEmpty() ? lastIndex : QByteArray::number(t[i][2]))
            + "</v3></triangle>";
    }
    return s + "</volume></mesh></object>";
}

inline QByteArray amfDocument(const QByteArray &content, const QByteArray &unit = "millimeter")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<amf unit=\"" + unit
        + "\" version=\"1.1\">\n" + content + "\n</amf>\n";
}

// A constellation placing `objectId` at (dx, dy, 0), turned by rz degrees.
inline QByteArray amfInstance(const QByteArray &objectId, double dx, double dy, double rz = 0)
{
    return "<instance objectid=\"" + objectId + "\"><deltax>" + QByteArray::number(dx)
        + "</deltax><deltay>" + QByteArray::number(dy) + "</deltay><deltaz>0</deltaz><rz>"
        + QByteArray::number(rz) + "</rz></instance>";
}

} // namespace zelttest
