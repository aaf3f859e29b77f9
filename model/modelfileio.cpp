#include "modelfileio.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <new>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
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

// Counts what a writer produces without keeping it.
class CountingDevice : public QIODevice
{
public:
    CountingDevice() { open(QIODevice::WriteOnly); }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *, qint64 len) override { return len; }
};

// The in-place write of an existing file. Its old bytes are kept until the
// new ones are all in, and put back when the write fails; the space the new
// content needs beyond the old is reserved before the first byte changes, so
// a full disk refuses the save instead of cutting the file.
bool writeInPlace(const QString &path, const std::function<bool(QIODevice *)> &write,
                  QString *error)
{
    CountingDevice counter;
    if (!write(&counter)) {
        *error = QCoreApplication::translate("MainWindow", "无法生成模型数据");
        return false;
    }
    const qint64 newSize = counter.pos();

    // Unbuffered: a failed write leaves nothing queued that a later seek
    // would try to write again.
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite | QIODevice::Unbuffered)) {
        *error = file.errorString();
        return false;
    }
    QByteArray old;
    try {
        old = file.readAll();
    } catch (const std::bad_alloc &) {
        *error = qt_error_string(ENOMEM);
        return false;
    }
    if (file.error() != QFileDevice::NoError || old.size() != file.size()) {
        *error = file.errorString();
        return false;
    }
#ifdef Q_OS_UNIX
    if (newSize > old.size()) {
        int result = ::posix_fallocate(file.handle(), 0, newSize);
        if (result == EOPNOTSUPP || result == ENOSYS || result == EINVAL) {
            // A file system that reserves nothing: its free space is asked.
            struct statvfs fs = {};
            result = ::fstatvfs(file.handle(), &fs) == 0
                    && qint64(fs.f_bavail) * qint64(fs.f_frsize) < newSize - old.size()
                ? ENOSPC
                : 0;
        }
        if (result != 0) {
            // Whatever was reserved before the failure is given back.
            file.resize(old.size());
            *error = qt_error_string(result);
            return false;
        }
    }
#endif
    errno = 0;
    if (file.seek(0) && write(&file) && file.flush() && file.pos() == newSize
        && file.resize(newSize))
        return true;
    *error = errnoText(errno, file.errorString());

    // Put the old bytes back; they fit in the blocks the file already has.
    file.unsetError();
    const bool restored
        = file.seek(0) && file.write(old) == old.size() && file.flush() && file.resize(old.size());
    if (!restored)
        *error += QCoreApplication::translate("MainWindow", "（原文件也未能恢复）");
    return false;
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
    // No temporary file can be made beside it: write the file itself.
    return writeInPlace(path, write, error);
}

bool isSameFile(const QString &a, const QString &b)
{
    struct stat sa, sb;
    return ::stat(QFile::encodeName(a).constData(), &sa) == 0
        && ::stat(QFile::encodeName(b).constData(), &sb) == 0 && sa.st_dev == sb.st_dev
        && sa.st_ino == sb.st_ino;
}
