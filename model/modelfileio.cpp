#include "modelfileio.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

QString notRegularText()
{
    return QCoreApplication::translate("MainWindow", "不是普通文件（可能是管道或设备）");
}

QString errnoText(int error, const QString &fallback)
{
    return error ? qt_error_string(error) : fallback;
}

} // namespace

bool openModelForReading(const QString &path, QFile *file, QString *error)
{
#ifdef Q_OS_UNIX
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = qt_error_string(errno);
        return false;
    }
    struct stat st = {};
    if (::fstat(fd, &st) != 0) {
        *error = qt_error_string(errno);
        ::close(fd);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *error = S_ISDIR(st.st_mode) ? qt_error_string(EISDIR) : notRegularText();
        ::close(fd);
        return false;
    }
    // A regular file never blocks; plain reads from here on.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags != -1)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    file->setFileName(path);
    if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        *error = file->errorString();
        return false;
    }
    return true;
#else
    const QFileInfo info(path);
    if (info.exists() && !info.isFile()) {
        *error = info.isDir() ? QCoreApplication::translate("MainWindow", "是一个文件夹")
                              : notRegularText();
        return false;
    }
    file->setFileName(path);
    if (!file->open(QIODevice::ReadOnly)) {
        *error = file->errorString();
        return false;
    }
    return true;
#endif
}

QString modelSaveTarget(const QString &path, QString *error)
{
    QFileInfo info(path);
    QString target = path;
    for (int depth = 0; info.isSymLink(); ++depth) {
        if (depth == 40) {
            *error = qt_error_string(ELOOP);
            return QString();
        }
        target = info.symLinkTarget();
        info.setFile(target);
    }
    if (info.exists() && !info.isFile()) {
        *error = info.isDir() ? qt_error_string(EISDIR) : notRegularText();
        return QString();
    }
    return target;
}

bool writeModelFile(const QString &path, const std::function<bool(QIODevice *)> &write,
                    QString *error)
{
    QSaveFile out(path);
    if (out.open(QIODevice::WriteOnly)) {
        // commit() does not see an error of the final flush of the buffer
        // (a full disk, say) and would put a cut-off file in place, so the
        // flush is made and checked here.
        errno = 0;
        if (!write(&out) || !out.flush()) {
            *error = errnoText(errno, out.errorString());
            out.cancelWriting();
            return false;
        }
        if (!out.commit()) {
            *error = out.errorString();
            return false;
        }
        return true;
    }
    *error = out.errorString();
    if (!QFileInfo(path).isFile())
        return false;

    // No temporary file can be made beside it: write the file itself. Not
    // truncated first, so that a file that cannot be written at all is left
    // whole; a write that stops half-way is reported.
    QFile in(path);
    if (!in.open(QIODevice::ReadWrite)) {
        *error = in.errorString();
        return false;
    }
    errno = 0;
    if (!write(&in) || !in.flush() || !in.resize(in.pos())) {
        *error = errnoText(errno, in.errorString());
        return false;
    }
    in.close();
    if (in.error() != QFileDevice::NoError) {
        *error = in.errorString();
        return false;
    }
    return true;
}

bool isSameFile(const QString &a, const QString &b)
{
    struct stat sa, sb;
    return ::stat(QFile::encodeName(a).constData(), &sa) == 0
        && ::stat(QFile::encodeName(b).constData(), &sb) == 0 && sa.st_dev == sb.st_dev
        && sa.st_ino == sb.st_ino;
}
