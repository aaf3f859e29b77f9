/*
 * Judges a finished slice by its summary, then writes the user's file with real figures in the
 * leading comment lines. finishGcode drives the work: it reads the engine's output once from end
 * to end, feeding a GcodeReader, and passes the summary to gcodeProblem before it touches the
 * target. Only the leading comment block is rebuilt in memory; the bytes after it are copied
 * unchanged. gcodeWritable can be asked beforehand and follows links through gcodeTarget just as
 * the final write does, so both look at the same file.
 */
#include "gcodeheader.h"

#include "gcodecheck.h"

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
    // Rounds up to a tenth, so that a small overshoot never reads as 0.0: 0.01 gives 0.1. The 1e-6
    // keeps floating-point noise from lifting an exact 2.3 to 2.4.
    return QString::number(std::ceil(v * 10 - 1e-6) / 10, 'f', 1);
}

bool writeAll(int fd, const char *p, qint64 size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        // A write may take only part of the data, hence the loop; a result of zero counts as
        // failure, or the loop could spin forever.
        if (n <= 0)
            return false;
        p += n;
        size -= n;
    }
    return true;
}

QString systemError()
{
    // Reads errno, so it must be called before another system call can change it.
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

// The checks run from the plainest failure to the subtlest and the first one that fires gives the
// reason. `kind` is set ahead of each group, so an early return leaves the matching one behind.
QString gcodeProblem(const GcodeReader::Summary &f, const GcodeFinish &finish, QByteArray *kind)
{
    QByteArray ignored;
    if (!kind)
        kind = &ignored;
    *kind = "prints-nothing";
    // This also keeps the layer count from being zero where it divides the filament length further
    // down.
    if (f.extrudingLayerCount == 0 || f.extrusionMoves == 0 || finish.seconds <= 0)
        return QStringLiteral("the G-code prints nothing (%1 layers, %2 extrusion moves, %3 s)")
            .arg(f.extrudingLayerCount)
            .arg(f.extrusionMoves)
            .arg(finish.seconds);
    *kind = "outside-volume";
    const GcodeFit fit = gcodeFit(f, finish.width, finish.depth, finish.height);
    QStringList moves;
    for (int i = 0; i < 2; ++i) {
        const QString axis = QLatin1String(i ? "Y" : "X");
        // No move can cure a model wider than the machine, so this returns before any advice to
        // move it. Overhangs are collected instead, so that one message can name both axes.
        if (fit.tooLarge(i))
            return QStringLiteral("the G-code spans %1 mm along %2, more than the machine's %3 mm")
                .arg(mm(fit.high[i] - fit.low[i]), axis, QString::number(fit.limit[i]));
        if (fit.below(i) > 0)
            moves << QStringLiteral("%1 mm along %2").arg(mm(fit.below(i)), axis);
        else if (fit.above(i) > 0)
            moves << QStringLiteral("%1 mm along %2").arg(mm(fit.above(i)), axis);
    }
    if (!moves.isEmpty())
        return QStringLiteral("the G-code leaves the %1 x %2 mm bed: move the model inward by %3")
            .arg(QString::number(finish.width), QString::number(finish.depth),
                 moves.join(QStringLiteral(" and ")));
    // Height is index 2 and stands apart from X and Y, as moving the model on the bed would not
    // help.
    if (fit.above(2) > 0)
        return QStringLiteral("the G-code prints up to %1 mm, above the machine's height of %2 mm")
            .arg(mm(fit.high[2]), QString::number(finish.height));
    if (fit.below(2) > 0)
        return QStringLiteral("the G-code prints below the platform (Z %1 mm)").arg(fit.low[2]);
    *kind = "prints-nothing";
    // Judged by the filament, not by the moves: a flow near zero gives
    // every move and no plastic.
    const double laid = qMax(0.0, f.extrudedMm)
        * (3.14159265358979 * finish.filamentDiameter * finish.filamentDiameter / 4);
    // For a 20 mm cube of 8000 mm^3 this is 80 mm^3, about 33.3 mm of 1.75 mm filament.
    const double needed = finish.modelVolume * 0.01;
    const double perLayer = qMax(0.0, f.extrudedMm) / f.extrudingLayerCount;
    // Without a model volume there is nothing to take 1 % of, so the average per layer decides:
    // 100 layers need at least 100 mm.
    if (finish.modelVolume > 0 ? laid < needed : perLayer < 1.0)
        return QStringLiteral("the G-code prints nothing worth printing: %1 mm of filament "
                              "(%2 mm^3) over %3 layers, less than the model needs at 1 % infill")
            .arg(QString::number(qMax(0.0, f.extrudedMm), 'f', 3), QString::number(laid, 'f', 3))
            .arg(f.extrudingLayerCount);
    kind->clear();
    return QString();
}

QString gcodeTarget(const QString &path)
{
    QString target = path;
    // The limit ends a circle of links; a dangling link still yields the name it points to, which
    // can then be created.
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
    // Only a regular file is ever replaced: a pipe, a device or a socket
    // would block us or be swapped for a plain file.
    struct stat st;
    // A failing stat, as for a file that does not exist yet, is no refusal here; the permission
    // checks decide.
    if (::stat(file.constData(), &st) == 0 && !S_ISREG(st.st_mode))
        return S_ISDIR(st.st_mode)
            ? QStringLiteral("cannot write %1: it is a folder").arg(path)
            : QStringLiteral("cannot write %1: it is not a regular file").arg(path);
    // Replacing a file by rename needs rights on its folder, not on the file. The file's own
    // permission matters only for the in-place fallback, so it comes second.
    if (::access(folder.constData(), W_OK | X_OK) == 0)
        return QString();
    if (::access(file.constData(), W_OK) == 0)
        return QString();
    return QStringLiteral("cannot write %1: %2").arg(path, systemError());
}

// `error` must not be null, while `kind` may be. `kind` follows the stage reached and is not
// cleared on success, so it means something only after false.
bool finishGcode(const QString &enginePath, const QString &finalPath, const GcodeFinish &finish,
                 QString *error, QByteArray *kind)
{
    QByteArray ignored;
    if (!kind)
        kind = &ignored;
    *kind = "engine-failed";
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
        // Only the first read is kept, so a header line that runs past it is copied as it stands.
        if (total == 0)
            head = buffer.left(int(n));
        reader.addData(buffer.constData(), n);
        total += n;
    }
    reader.finish();
    const GcodeReader::Summary &facts = reader.summary();
    const QString problem = gcodeProblem(facts, finish, kind);
    if (!problem.isEmpty()) {
        *error = problem;
        return false;
    }
    *kind = "output-refused";
    const char *data = head.constData();
    const qint64 size = head.size();

    // The header is the comment block at the top of the file.
    static const char *const names[6] = {"MINX", "MINY", "MINZ", "MAXX", "MAXY", "MAXZ"};
    QByteArray header;
    qint64 pos = 0;
    // Stops at the first line that is no comment or has no line end in this block. `pos` is then
    // the offset where the unchanged copy begins.
    while (pos < size && data[pos] == ';') {
        const char *nl = static_cast<const char *>(memchr(data + pos, '\n', size_t(size - pos)));
        if (!nl)
            break;
        const qint64 lineEnd = nl - data;
        QByteArray line(data + pos, int(lineEnd - pos));
        // The carriage return is set aside and put back, so each line keeps its own ending.
        const bool cr = line.endsWith('\r');
        if (cr)
            line.chop(1);
        if (line.startsWith(";TIME:"))
            line = ";TIME:" + QByteArray::number(finish.seconds);
        else if (line.startsWith(";Filament used:"))
            line
                = ";Filament used: " + QByteArray::number(finish.filamentMm / 1000.0, 'g', 6) + 'm';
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

    // Renaming over a link would replace the link itself, so the real file is found first.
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
        // Opened without truncation, so a longer old file keeps its tail until ftruncate below.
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
            // The mask can only be read by setting it, so it is put back at once. mkstemp creates
            // files as 0600; with a mask of 022 a new file becomes 0644, like any ordinary one.
            const mode_t mask = ::umask(0);
            ::umask(mask);
            ::fchmod(fd, 0666 & ~mask);
        }
    }
    bool written = writeAll(fd, header.constData(), header.size());
    // `in` has already been read to its end, so the copy works from this explicit offset and
    // leaves the descriptor's own position alone.
    loff_t from = pos;
    while (written && from < total) {
        const ssize_t n = ::copy_file_range(in, &from, fd, nullptr, size_t(total - from), 0);
        if (n > 0 || (n < 0 && errno == EINTR))
            continue;
        // No kernel copy between these files: copy through the buffer.
        for (;;) {
            // Resumes at `from`, so whatever the kernel copied before it gave up is not written
            // twice.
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
    // The write position is now the new length; what remains of a longer old file is cut off
    // there.
    if (written && inPlace)
        written = ::ftruncate(fd, ::lseek(fd, 0, SEEK_CUR)) == 0;
    // Some write errors show only at close, so its result counts too, and the rename is not tried
    // unless both went well.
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
