#include "support/testmain.h"
#include "modelfileio.h"
#include "support/randombytes.h"
#include "support/smallfilesystem.h"

#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QtTest>

#include <cerrno>
#include <cstring>

using namespace zelttest;

class TestModelFileIo : public QObject
{
    Q_OBJECT

private slots:
    void inPlaceWrite_data();
    void inPlaceWrite();
};

static QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A folder on a disk with no file left to make: the save cannot go through a
// temporary file and writes the model file itself. Whatever goes wrong, the
// old file stays whole.
void TestModelFileIo::inPlaceWrite_data()
{
    QTest::addColumn<int>("newSize");
    QTest::addColumn<bool>("diskFull");
    QTest::addColumn<int>("failAfter"); // the writer stops after so many bytes; -1 never
    QTest::addColumn<bool>("saved");

    // The old file takes one 4 KiB block.
    QTest::newRow("shrinks") << 300 << true << -1 << true;
    QTest::newRow("grows within its block on a full disk") << 4000 << true << -1 << true;
    QTest::newRow("grows into free blocks") << 20000 << false << -1 << true;
    QTest::newRow("grows beyond the free space") << 20000 << true << -1 << false;
    QTest::newRow("the writer fails part-way") << 3000 << false << 1500 << false;
}

void TestModelFileIo::inPlaceWrite()
{
    QFETCH(int, newSize);
    QFETCH(bool, diskFull);
    QFETCH(int, failAfter);
    QFETCH(bool, saved);

    SmallFileSystem fs(64 * 1024, 3); // the root, the model and one more
    if (!fs.isMounted())
        QSKIP(qPrintable(fs.why()));
    const QString model = fs.filePath(QStringLiteral("model.stl"));
    const QByteArray old = randomBytes(684, 1);
    {
        QFile f(model);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(old), qint64(old.size()));
    }
    if (diskFull)
        QVERIFY(fs.fill() > 0);
    else
        QVERIFY(QFile(fs.filePath(QStringLiteral(".filler"))).open(QIODevice::WriteOnly));
    // The premise: no new file can be made there.
    QVERIFY(!QFile(fs.filePath(QStringLiteral("probe"))).open(QIODevice::WriteOnly));

    const QByteArray fresh = randomBytes(newSize, 2);
    auto writer = [&](QIODevice *device) {
        const bool onFile = qobject_cast<QFileDevice *>(device) != nullptr;
        if (failAfter >= 0 && onFile) {
            device->write(fresh.left(failAfter));
            return false;
        }
        return device->write(fresh) == fresh.size();
    };
    QString error;
    QCOMPARE(writeModelFile(model, writer, &error), saved);
    QCOMPARE(contents(model), saved ? fresh : old);
    if (!saved)
        QVERIFY(!error.isEmpty());
    if (!saved && failAfter < 0)
        QVERIFY2(error.contains(QString::fromLocal8Bit(std::strerror(ENOSPC))), qPrintable(error));
    QCOMPARE(QDir(fs.path()).entryList(QDir::Files | QDir::Hidden),
             (QStringList {QStringLiteral(".filler"), QStringLiteral("model.stl")}));
}

ZELT_TEST_GUILESS_MAIN(TestModelFileIo)
#include "tst_modelfileio.moc"
