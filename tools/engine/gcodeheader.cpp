#include "gcodeheader.h"

#include <QByteArray>
#include <QFile>
#include <QSaveFile>

#include <cmath>
#include <cstdlib>

namespace {

struct Extents
{
    double min[3] = {0, 0, 0};
    double max[3] = {0, 0, 0};
    bool any = false;

    void add(double x, double y, double z)
    {
        const double p[3] = {x, y, z};
        for (int i = 0; i < 3; ++i) {
            if (!any || p[i] < min[i])
                min[i] = p[i];
            if (!any || p[i] > max[i])
                max[i] = p[i];
        }
        any = true;
    }
};

// Reads the number after a letter in one G-code line (comment excluded).
bool wordValue(const char *begin, const char *end, char letter, double *value)
{
    for (const char *p = begin; p < end; ++p) {
        if (*p == letter && (p == begin || p[-1] == ' ')) {
            char *stop = nullptr;
            const double v = std::strtod(p + 1, &stop);
            if (stop == p + 1 || !std::isfinite(v))
                return false;
            *value = v;
            return true;
        }
    }
    return false;
}

Extents extrusionExtents(const QByteArray &data)
{
    Extents e;
    double x = 0, y = 0, z = 0, extruded = 0;
    bool relativeE = false;
    const char *p = data.constData();
    const char *end = p + data.size();
    while (p < end) {
        const char *lineEnd = static_cast<const char *>(memchr(p, '\n', size_t(end - p)));
        if (!lineEnd)
            lineEnd = end;
        const char *codeEnd = static_cast<const char *>(memchr(p, ';', size_t(lineEnd - p)));
        if (!codeEnd)
            codeEnd = lineEnd;
        if (codeEnd - p >= 3 && p[0] == 'G' && (p[1] == '0' || p[1] == '1') && p[2] == ' ') {
            double nx = x, ny = y, nz = z, ne = 0;
            wordValue(p + 3, codeEnd, 'X', &nx);
            wordValue(p + 3, codeEnd, 'Y', &ny);
            wordValue(p + 3, codeEnd, 'Z', &nz);
            if (wordValue(p + 3, codeEnd, 'E', &ne)) {
                const double delta = relativeE ? ne : ne - extruded;
                if (!relativeE)
                    extruded = ne;
                if (delta > 0 && (nx != x || ny != y)) {
                    e.add(x, y, nz);
                    e.add(nx, ny, nz);
                }
            }
            x = nx, y = ny, z = nz;
        } else if (codeEnd - p >= 3 && p[0] == 'M' && p[1] == '8' && (p[2] == '2' || p[2] == '3')) {
            relativeE = p[2] == '3';
        } else if (codeEnd - p >= 4 && p[0] == 'G' && p[1] == '9' && p[2] == '2' && p[3] == ' ') {
            wordValue(p + 4, codeEnd, 'E', &extruded);
        }
        p = lineEnd + 1;
    }
    return e;
}

} // namespace

bool rewriteGcodeHeader(const QString &path, long long seconds, double filamentMm, QString *error)
{
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1").arg(path);
        return false;
    }
    QByteArray data = in.readAll();
    in.close();

    const Extents e = extrusionExtents(data);
    const auto num = [](double v) { return QByteArray::number(v, 'g', 6); };

    // The header is the comment block at the top of the file.
    QByteArray header;
    int pos = 0;
    while (pos < data.size() && data.at(pos) == ';') {
        int lineEnd = data.indexOf('\n', pos);
        if (lineEnd < 0)
            lineEnd = data.size();
        QByteArray line = data.mid(pos, lineEnd - pos);
        const bool cr = line.endsWith('\r');
        if (cr)
            line.chop(1);
        if (line.startsWith(";TIME:"))
            line = ";TIME:" + QByteArray::number(seconds);
        else if (line.startsWith(";Filament used:"))
            line = ";Filament used: " + num(filamentMm / 1000.0) + 'm';
        else if (e.any) {
            static const char *const names[6] = {";MINX:", ";MINY:", ";MINZ:", ";MAXX:", ";MAXY:", ";MAXZ:"};
            for (int i = 0; i < 6; ++i)
                if (line.startsWith(names[i]))
                    line = names[i] + num(i < 3 ? e.min[i] : e.max[i - 3]);
        }
        header += line;
        if (cr)
            header += '\r';
        if (lineEnd < data.size())
            header += '\n';
        pos = lineEnd + 1;
    }

    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(header) != header.size()
        || (pos < data.size()
            && out.write(data.constData() + pos, data.size() - pos) != data.size() - pos)
        || !out.commit()) {
        *error = QStringLiteral("cannot rewrite %1: %2").arg(path, out.errorString());
        return false;
    }
    return true;
}
