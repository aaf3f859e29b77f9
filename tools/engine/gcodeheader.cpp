#include "gcodeheader.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void grow(double *min, double *max, const double *p, bool *any)
{
    for (int i = 0; i < 3; ++i) {
        if (!*any || p[i] < min[i])
            min[i] = p[i];
        if (!*any || p[i] > max[i])
            max[i] = p[i];
    }
    *any = true;
}

// Reads the number after a letter in one G-code line (comment excluded).
bool wordValue(const char *begin, const char *end, char letter, double *value)
{
    for (const char *p = begin; p < end; ++p) {
        if (*p == letter && (p == begin || p[-1] == ' ')) {
            const char *q = p + 1;
            if (q < end && *q == '+')
                ++q;
            double v = 0;
            const auto r = std::from_chars(q, end, v);
            if (r.ec != std::errc() || !std::isfinite(v))
                return false;
            *value = v;
            return true;
        }
    }
    return false;
}

QString mm(double v)
{
    return QString::number(std::ceil(v * 10 - 1e-6) / 10, 'f', 1);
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

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

GcodeSummaryFacts summarizeGcode(const char *p, qint64 size)
{
    GcodeSummaryFacts f;
    double pos[3] = {0, 0, 0};
    double extruded = 0;
    bool relative = false, relativeE = false;
    const char *end = p + size;
    while (p < end) {
        const char *lineEnd = static_cast<const char *>(memchr(p, '\n', size_t(end - p)));
        if (!lineEnd)
            lineEnd = end;
        const char *codeEnd = static_cast<const char *>(memchr(p, ';', size_t(lineEnd - p)));
        if (!codeEnd)
            codeEnd = lineEnd;
        const qint64 n = codeEnd - p;
        if (n >= 3 && p[0] == 'G' && (p[1] == '0' || p[1] == '1') && p[2] == ' ') {
            double next[3] = {pos[0], pos[1], pos[2]};
            double v = 0;
            bool moved = false;
            for (int i = 0; i < 3; ++i)
                if (wordValue(p + 3, codeEnd, "XYZ"[i], &v)) {
                    next[i] = relative ? pos[i] + v : v;
                    moved = true;
                }
            bool pushes = false;
            if (wordValue(p + 3, codeEnd, 'E', &v)) {
                const double delta = relativeE ? v : v - extruded;
                if (!relativeE)
                    extruded = v;
                pushes = delta > 0 && (next[0] != pos[0] || next[1] != pos[1]);
            }
            if (pushes) {
                ++f.extrusionMoves;
                const double from[3] = {pos[0], pos[1], next[2]};
                grow(f.printMin, f.printMax, from, &f.anyExtrusion);
                grow(f.printMin, f.printMax, next, &f.anyExtrusion);
            }
            // Relative moves are the start and end code's own lifts and
            // parks; the head's reach counts where the engine sends it.
            if (moved && !relative)
                grow(f.headMin, f.headMax, next, &f.anyMove);
            std::memcpy(pos, next, sizeof pos);
        } else if (n >= 3 && p[0] == 'M' && p[1] == '8' && (p[2] == '2' || p[2] == '3')) {
            relativeE = p[2] == '3';
        } else if (n >= 3 && p[0] == 'G' && p[1] == '9' && (p[2] == '0' || p[2] == '1')) {
            relative = p[2] == '1';
            relativeE = relative;
        } else if (n >= 4 && p[0] == 'G' && p[1] == '9' && p[2] == '2' && p[3] == ' ') {
            wordValue(p + 4, codeEnd, 'E', &extruded);
        } else if (n >= 3 && p[0] == 'G' && p[1] == '2' && p[2] == '8') {
            // Home: the named axes, or all of them, go to the machine's origin.
            bool named = false;
            for (int i = 0; i < 3; ++i)
                if (memchr(p + 3, "XYZ"[i], size_t(n - 3))) {
                    pos[i] = 0;
                    named = true;
                }
            if (!named)
                pos[0] = pos[1] = pos[2] = 0;
        } else if (n == 0 && lineEnd - p > 7 && std::memcmp(p, ";LAYER:", 7) == 0) {
            ++f.layers;
        }
        p = lineEnd + 1;
    }
    return f;
}

QString gcodeProblem(const GcodeSummaryFacts &f, long long seconds, double width, double depth,
                     double height)
{
    if (f.layers == 0 || f.extrusionMoves == 0 || seconds <= 0)
        return QStringLiteral("the G-code prints nothing (%1 layers, %2 extrusion moves, %3 s)")
            .arg(f.layers)
            .arg(f.extrusionMoves)
            .arg(seconds);
    const double tolerance = 0.01;
    const double size[2] = {width, depth};
    QStringList moves;
    for (int i = 0; i < 2; ++i) {
        const QString axis = QLatin1String(i ? "Y" : "X");
        const double low = f.anyMove ? qMin(f.headMin[i], f.printMin[i]) : f.printMin[i];
        const double high = f.anyMove ? qMax(f.headMax[i], f.printMax[i]) : f.printMax[i];
        if (high - low > size[i] + tolerance)
            return QStringLiteral("the G-code spans %1 mm along %2, more than the machine's %3 mm")
                .arg(mm(high - low), axis, QString::number(size[i]));
        if (low < -tolerance)
            moves << QStringLiteral("%1 mm along %2").arg(mm(-low), axis);
        else if (high > size[i] + tolerance)
            moves << QStringLiteral("%1 mm along %2").arg(mm(high - size[i]), axis);
    }
    if (!moves.isEmpty())
        return QStringLiteral("the G-code leaves the %1 x %2 mm bed: move the model inward by %3")
            .arg(QString::number(width), QString::number(depth),
                 moves.join(QStringLiteral(" and ")));
    if (f.printMax[2] > height + tolerance)
        return QStringLiteral("the G-code prints up to %1 mm, above the machine's height of %2 mm")
            .arg(mm(f.printMax[2]), QString::number(height));
    if (f.printMin[2] < -tolerance)
        return QStringLiteral("the G-code prints below the platform (Z %1 mm)").arg(f.printMin[2]);
    return QString();
}

QString gcodeTarget(const QString &path)
{
    QString target = path;
    for (int i = 0; i < 40; ++i) {
        const QFileInfo info(target);
        if (!info.isSymLink())
            break;
        target = info.symLinkTarget();
    }
    return target;
}

QString gcodeWritable(const QString &path)
{
    const QString target = gcodeTarget(path);
    const QByteArray folder = QFile::encodeName(QFileInfo(target).absolutePath());
    const QByteArray file = QFile::encodeName(target);
    if (::access(folder.constData(), W_OK | X_OK) == 0) {
        struct stat st;
        if (::stat(file.constData(), &st) == 0 && S_ISDIR(st.st_mode))
            return QStringLiteral("cannot write %1: it is a folder").arg(path);
        return QString();
    }
    if (::access(file.constData(), W_OK) == 0)
        return QString();
    return QStringLiteral("cannot write %1: %2").arg(path, systemError());
}

bool finishGcode(const QString &enginePath, const QString &finalPath, long long seconds,
                 double filamentMm, double width, double depth, double height, QString *error)
{
    QFile in(enginePath);
    if (!in.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1").arg(enginePath);
        return false;
    }
    const qint64 total = in.size();
    const uchar *mapped = total > 0 ? in.map(0, total) : nullptr;
    QByteArray copy;
    if (!mapped && total > 0) {
        copy = in.readAll();
        mapped = reinterpret_cast<const uchar *>(copy.constData());
    }
    const char *data = reinterpret_cast<const char *>(mapped);
    const qint64 size = mapped ? total : 0;
    const GcodeSummaryFacts facts = summarizeGcode(data, size);
    const QString problem = gcodeProblem(facts, seconds, width, depth, height);
    if (!problem.isEmpty()) {
        *error = problem;
        return false;
    }

    // The header is the comment block at the top of the file.
    static const char *const names[6] = {"MINX", "MINY", "MINZ", "MAXX", "MAXY", "MAXZ"};
    QByteArray header;
    qint64 pos = 0;
    while (pos < size && data[pos] == ';') {
        const char *nl = static_cast<const char *>(memchr(data + pos, '\n', size_t(size - pos)));
        if (!nl)
            break;
        const qint64 lineEnd = nl - data;
        QByteArray line(data + pos, int(lineEnd - pos));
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
                    line = QByteArray(";") + names[i] + ':'
                        + QByteArray::number(i < 3 ? facts.printMin[i] : facts.printMax[i - 3], 'g',
                                             6);
        header += line;
        if (cr)
            header += '\r';
        header += '\n';
        pos = lineEnd + 1;
    }

    const QString target = gcodeTarget(finalPath);
    const QByteArray targetName = QFile::encodeName(target);
    struct stat old;
    const bool existed = ::stat(targetName.constData(), &old) == 0;

    // A temporary file beside the target, renamed over it: readers never
    // see a half-written G-code file, and the old one stays until the new
    // one is complete.
    const QFileInfo info(target);
    QByteArray tempName = QFile::encodeName(info.absolutePath() + QStringLiteral("/.")
                                            + info.fileName() + QStringLiteral(".XXXXXX"));
    int fd = ::mkstemp(tempName.data());
    const bool inPlace = fd < 0 && existed;
    if (inPlace) {
        // The folder takes no new file, but the file itself may be written.
        tempName.clear();
        fd = ::open(targetName.constData(), O_WRONLY | O_CLOEXEC);
    }
    if (fd < 0) {
        *error = QStringLiteral("cannot write %1: %2").arg(finalPath, systemError());
        return false;
    }
    if (!inPlace) {
        if (existed) {
            // Keeps what the user set up: owner where we may, mode always.
            if (::fchown(fd, old.st_uid, old.st_gid) != 0) { }
            ::fchmod(fd, old.st_mode & 07777);
        } else {
            const mode_t mask = ::umask(0);
            ::umask(mask);
            ::fchmod(fd, 0666 & ~mask);
        }
    }
    bool written = writeAll(fd, header.constData(), header.size());
    loff_t from = pos;
    while (written && from < total) {
        const ssize_t n
            = ::copy_file_range(in.handle(), &from, fd, nullptr, size_t(total - from), 0);
        if (n > 0 || (n < 0 && errno == EINTR))
            continue;
        // No kernel copy between these files: copy through memory.
        written = writeAll(fd, data + from, size - from);
        break;
    }
    if (written && inPlace)
        written = ::ftruncate(fd, ::lseek(fd, 0, SEEK_CUR)) == 0;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed
        || (!inPlace && ::rename(tempName.constData(), targetName.constData()) != 0)) {
        *error = QStringLiteral("cannot write %1: %2").arg(finalPath, systemError());
        if (!inPlace)
            ::unlink(tempName.constData());
        return false;
    }
    return true;
}
