#include "gcodeheader.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

bool writeAll(int fd, const char *p, qint64 size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= n;
    }
    return true;
}

} // namespace

bool finishGcode(const QString &enginePath, const QString &finalPath, long long seconds,
                 double filamentMm, const QMap<QByteArray, QByteArray> &reportedBounds,
                 QString *error)
{
    QFile in(enginePath);
    if (!in.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1").arg(enginePath);
        return false;
    }
    static const char *const names[6] = {"MINX", "MINY", "MINZ", "MAXX", "MAXY", "MAXZ"};
    QByteArray bounds[6];
    bool reported = true;
    for (int i = 0; i < 6; ++i) {
        bounds[i] = reportedBounds.value(names[i]);
        reported = reported && !bounds[i].isEmpty();
    }
    // With the engine's own figures only the header needs reading; the body
    // is copied by the kernel.
    const QByteArray data = reported ? in.read(64 * 1024) : in.readAll();
    if (!reported) {
        const Extents e = extrusionExtents(data);
        for (int i = 0; i < 6; ++i)
            bounds[i] = e.any ? QByteArray::number(i < 3 ? e.min[i] : e.max[i - 3], 'g', 6)
                              : QByteArray("0");
    }

    // The header is the comment block at the top of the file.
    QByteArray header;
    int pos = 0;
    while (pos < data.size() && data.at(pos) == ';') {
        int lineEnd = data.indexOf('\n', pos);
        if (lineEnd < 0)
            break;
        QByteArray line = data.mid(pos, lineEnd - pos);
        const bool cr = line.endsWith('\r');
        if (cr)
            line.chop(1);
        if (line.startsWith(";TIME:"))
            line = ";TIME:" + QByteArray::number(seconds);
        else if (line.startsWith(";Filament used:"))
            line = ";Filament used: " + QByteArray::number(filamentMm / 1000.0, 'g', 6) + 'm';
        else
            for (int i = 0; i < 6; ++i)
                if (line.startsWith(QByteArray(";") + names[i] + ':'))
                    line = QByteArray(";") + names[i] + ':' + bounds[i];
        header += line;
        if (cr)
            header += '\r';
        header += '\n';
        pos = lineEnd + 1;
    }

    // A temporary file beside the target, renamed over it: readers never
    // see a half-written G-code file.
    const QFileInfo target(finalPath);
    QByteArray tempName = QFile::encodeName(target.absolutePath() + QStringLiteral("/.")
                                            + target.fileName() + QStringLiteral(".XXXXXX"));
    const int fd = ::mkstemp(tempName.data());
    if (fd < 0) {
        *error = QStringLiteral("cannot create a file beside %1: %2")
                     .arg(finalPath, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    bool written = writeAll(fd, header.constData(), header.size());
    const qint64 total = in.size();
    if (written && !reported) {
        written = writeAll(fd, data.constData() + pos, data.size() - pos);
    } else if (written) {
        loff_t from = pos;
        while (written && from < total) {
            const ssize_t n
                = ::copy_file_range(in.handle(), &from, fd, nullptr, size_t(total - from), 0);
            if (n > 0)
                continue;
            if (n < 0 && errno == EINTR)
                continue;
            // No kernel copy between these files: copy through memory.
            if (!in.seek(from))
                written = false;
            while (written && !in.atEnd()) {
                const QByteArray block = in.read(1 << 20);
                written = !block.isEmpty() && writeAll(fd, block.constData(), block.size());
            }
            break;
        }
    }
    const bool closed = ::close(fd) == 0;
    if (!written || !closed
        || ::rename(tempName.constData(), QFile::encodeName(finalPath).constData()) != 0) {
        *error = QStringLiteral("cannot write %1: %2")
                     .arg(finalPath, QString::fromLocal8Bit(std::strerror(errno)));
        ::unlink(tempName.constData());
        return false;
    }
    return true;
}
