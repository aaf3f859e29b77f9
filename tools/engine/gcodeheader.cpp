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

QString gcodeProblem(const GcodeReader::Summary &f, long long seconds, double width, double depth,
                     double height)
{
    if (f.extrudingLayerCount == 0 || f.extrusionMoves == 0 || seconds <= 0)
        return QStringLiteral("the G-code prints nothing (%1 layers, %2 extrusion moves, %3 s)")
            .arg(f.extrudingLayerCount)
            .arg(f.extrusionMoves)
            .arg(seconds);
    const GcodeReader::Extent &print = f.extrusionExtent;
    const GcodeReader::Extent &travel = f.travelExtent;
    const double tolerance = 0.01;
    const double size[2] = {width, depth};
    QStringList moves;
    for (int i = 0; i < 2; ++i) {
        const QString axis = QLatin1String(i ? "Y" : "X");
        const double low = travel.valid ? qMin(travel.min[i], print.min[i]) : print.min[i];
        const double high = travel.valid ? qMax(travel.max[i], print.max[i]) : print.max[i];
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
    if (print.max[2] > height + tolerance)
        return QStringLiteral("the G-code prints up to %1 mm, above the machine's height of %2 mm")
            .arg(mm(print.max[2]), QString::number(height));
    if (print.min[2] < -tolerance)
        return QStringLiteral("the G-code prints below the platform (Z %1 mm)").arg(print.min[2]);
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
    // Read through one small buffer: mapping the whole file would cost a
    // page fault for every 4 KiB of it, more than the reading itself.
    const int in = ::open(QFile::encodeName(enginePath).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        *error = QStringLiteral("cannot read %1").arg(enginePath);
        return false;
    }
    struct CloseOnExit
    {
        int fd;
        ~CloseOnExit() { ::close(fd); }
    } closeInput {in};
    GcodeReader reader(GcodeReader::Mode::SummaryOnly);
    QByteArray buffer(1 << 16, Qt::Uninitialized);
    QByteArray head; // the first block, which holds the header
    qint64 total = 0;
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), size_t(buffer.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *error = QStringLiteral("cannot read %1: %2").arg(enginePath, systemError());
            return false;
        }
        if (n == 0)
            break;
        if (total == 0)
            head = buffer.left(int(n));
        reader.addData(buffer.constData(), n);
        total += n;
    }
    reader.finish();
    const GcodeReader::Summary &facts = reader.summary();
    const QString problem = gcodeProblem(facts, seconds, width, depth, height);
    if (!problem.isEmpty()) {
        *error = problem;
        return false;
    }
    const char *data = head.constData();
    const qint64 size = head.size();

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
                        + QByteArray::number(i < 3 ? facts.extrusionExtent.min[i]
                                                   : facts.extrusionExtent.max[i - 3],
                                             'g', 6);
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
        const ssize_t n = ::copy_file_range(in, &from, fd, nullptr, size_t(total - from), 0);
        if (n > 0 || (n < 0 && errno == EINTR))
            continue;
        // No kernel copy between these files: copy through the buffer.
        for (;;) {
            const ssize_t r = ::pread(in, buffer.data(), size_t(buffer.size()), from);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0) {
                written = r == 0;
                break;
            }
            written = writeAll(fd, buffer.constData(), r);
            from += r;
            if (!written)
                break;
        }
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
