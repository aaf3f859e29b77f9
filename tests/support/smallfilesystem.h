#pragma once

// A small tmpfs of its own for tests of full disks and folders that take no
// new file:
//   SmallFileSystem fs(64 * 1024, 3);   // bytes, files (the root counts)
//   if (!fs.isMounted()) QSKIP(qPrintable(fs.why()));
//   fs.fill();                          // takes every free block
// Mounting needs the superuser (or a user namespace); where it is not
// allowed the test skips. Unmounted when it goes out of scope.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace zelttest {

class SmallFileSystem
{
public:
    SmallFileSystem(qint64 bytes, int files)
    {
        if (!m_dir.isValid()) {
            m_why = QStringLiteral("no temporary folder");
            return;
        }
        const QByteArray options
            = QStringLiteral("size=%1,nr_inodes=%2,mode=0755").arg(bytes).arg(files).toLatin1();
        if (::mount("tmpfs", QFile::encodeName(m_dir.path()).constData(), "tmpfs", 0,
                    options.constData())
            != 0) {
            m_why = QStringLiteral("cannot mount a tmpfs here: %1")
                        .arg(QString::fromLocal8Bit(std::strerror(errno)));
            return;
        }
        m_mounted = true;
    }
    ~SmallFileSystem()
    {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_dir.path()).constData(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem &) = delete;
    SmallFileSystem &operator=(const SmallFileSystem &) = delete;

    bool isMounted() const { return m_mounted; }
    QString why() const { return m_why; }
    QString path() const { return m_dir.path(); }
    QString filePath(const QString &name) const { return m_dir.filePath(name); }

    // Writes a filler file until the disk refuses; returns its size.
    qint64 fill(const QString &name = QStringLiteral(".filler"))
    {
        const int fd = ::open(QFile::encodeName(filePath(name)).constData(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            return -1;
        const QByteArray block(4096, 'x');
        qint64 total = 0;
        for (;;) {
            const ssize_t n = ::write(fd, block.constData(), size_t(block.size()));
            if (n <= 0)
                break;
            total += n;
        }
        ::close(fd);
        return total;
    }

private:
    QTemporaryDir m_dir;
    bool m_mounted = false;
    QString m_why;
};

} // namespace zelttest
