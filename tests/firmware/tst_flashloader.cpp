#include "support/randombytes.h"
#include "support/testmain.h"
#include <QtTest>

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include "flashrun.h"
#include "flashworker.h"
#include "seriallinklayer.h"

// End to end: the flash worker and the link layer, wired as the main window
// wires them, flash an image into loadersim over a real pseudo-terminal.

namespace {

const int waitPeriodMs = 50;

QtMessageHandler previousHandler = nullptr;

// One debug line per reply would bury the test output.
void dropDebug(QtMsgType type, const QMessageLogContext &context, const QString &msg)
{
    if (type != QtDebugMsg && previousHandler)
        previousHandler(type, context, msg);
}

} // namespace

class TestFlashLoader : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void flashesImageByteExact_data();
    void flashesImageByteExact();
    void failures_data();
    void failures();
    void silentLoaderSeesFiveRebootsAndTenPolls();
    void destroyingARunningWorkerDoesNotCrash();

private:
    bool startLoader(const QStringList &args, int waitMs = waitPeriodMs);
    void flash(const QByteArray &image);
    void stopLoader();
    int received(const QByteArray &prefix) const;

    QTemporaryDir dir;
    QString loaderProgram;
    QProcess *sim = nullptr;
    SerialLinkLayer *link = nullptr;
    FlashWorker *worker = nullptr;
    QList<int> stages;
    QList<qint64> progress;
    QStringList log;
};

void TestFlashLoader::initTestCase()
{
    QVERIFY(dir.isValid());
    previousHandler = qInstallMessageHandler(dropDebug);
    // The suite puts the build's tools first on PATH; a direct run finds it
    // in the build tree.
    loaderProgram = QStandardPaths::findExecutable("loadersim");
    if (loaderProgram.isEmpty())
        loaderProgram = QStringLiteral(ZELT_BINARY_DIR "/tools/loadersim");
    QVERIFY2(QFileInfo(loaderProgram).isExecutable(), "loadersim not built");
}

void TestFlashLoader::cleanupTestCase()
{
    qInstallMessageHandler(previousHandler);
}

void TestFlashLoader::init()
{
    stages.clear();
    progress.clear();
    log.clear();
    QFile::remove(dir.filePath("flash.bin"));
}

void TestFlashLoader::cleanup()
{
    delete worker;
    worker = nullptr;
    delete link;
    link = nullptr;
    if (sim) {
        sim->terminate();
        sim->waitForFinished(5000);
        delete sim;
        sim = nullptr;
    }
}

bool TestFlashLoader::startLoader(const QStringList &args, int waitMs)
{
    sim = new QProcess;
    sim->setProgram(loaderProgram);
    sim->setArguments(QStringList {"--log", "--dump", dir.filePath("flash.bin")} + args);
    sim->start();
    if (!sim->waitForStarted(5000))
        return false;
    while (!sim->canReadLine())
        if (!sim->waitForReadyRead(5000))
            return false;
    const QString first = QString::fromLocal8Bit(sim->readLine()).trimmed();
    if (!first.startsWith("PTY "))
        return false;

    link = new SerialLinkLayer;
    link->setPortName(first.mid(4));
    link->setBaudRate(115200);
    if (!link->open(QIODevice::ReadWrite))
        return false;

    worker = new FlashWorker(nullptr, waitMs);
    // As the main window wires them; the worker emits from its own thread,
    // so frames reach the port queued.
    connect(worker, &FlashWorker::signal_sendFrame, link, &SerialLinkLayer::sendFrame);
    connect(link, &SerialLinkLayer::frameReceived, worker, &FlashWorker::slot_recvFrame);
    connect(worker, &FlashWorker::flashStage, this, [this](qint32 s) { stages.append(s); });
    connect(worker, &FlashWorker::flashDataLp, this, [this](qint64 lp) { progress.append(lp); });
    return true;
}

void TestFlashLoader::flash(const QByteArray &image)
{
    QVERIFY(runFlashToEnd(worker, image, 120000));
    QVERIFY(!stages.isEmpty() && stages.last() <= 0);
}

// Hangs up; the loader dumps its flash and exits.
void TestFlashLoader::stopLoader()
{
    link->close();
    sim->terminate();
    QVERIFY(sim->waitForFinished(5000));
    log = QString::fromLocal8Bit(sim->readAllStandardError()).split('\n');
}

int TestFlashLoader::received(const QByteArray &prefix) const
{
    const QString p = "RX " + QString::fromLatin1(prefix.toHex(' ').toUpper());
    int n = 0;
    for (const QString &line : log)
        if (line == p || line.startsWith(p + ' '))
            ++n;
    return n;
}

void TestFlashLoader::flashesImageByteExact_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QList<qint64>>("progress"); // empty: not checked
    QTest::addColumn<int>("sectorsFilled");

    QTest::newRow("300 bytes") << zelttest::randomBytes(300, 1) << QStringList {}
                               << QList<qint64> {128, 256, 300} << 0;
    QTest::newRow("100 KiB over 4 KiB sectors")
        << zelttest::randomBytes(100 * 1024, 2) << QStringList {"--sector-size", "4096"}
        << QList<qint64> {} << 24;
    QTest::newRow("4 bytes, head only")
        << QByteArray::fromHex("AABBCCDD") << QStringList {} << QList<qint64> {4} << 0;
    QByteArray ffRun = zelttest::randomBytes(4096, 3);
    ffRun.replace(1024, 1024, QByteArray(1024, char(0xFF)));
    QTest::newRow("1 KiB run of FF")
        << ffRun << QStringList {"--sector-size", "1024"} << QList<qint64> {} << -1;
    QTest::newRow("00 padding") << zelttest::randomBytes(1000, 4) + QByteArray(2000, '\0')
                                << QStringList {} << QList<qint64> {} << 0;
    QByteArray pairs;
    for (int i = 0; i < 256; ++i)
        pairs += QByteArray::fromHex("FF00FF0000FFFF00");
    QTest::newRow("FF 00 pairs everywhere") << pairs << QStringList {} << QList<qint64> {} << 0;
    QTest::newRow("uneven sector sizes")
        << zelttest::randomBytes(6000, 5) << QStringList {"--sector-size", "1000,3000,500"}
        << QList<qint64> {} << -1;
    QTest::newRow("noise before every reply")
        << zelttest::randomBytes(2048, 6) << QStringList {"--noise", "1", "--seed", "3"}
        << QList<qint64> {} << 0;
}

void TestFlashLoader::flashesImageByteExact()
{
    QFETCH(QByteArray, image);
    QFETCH(QStringList, args);
    QFETCH(QList<qint64>, progress);
    QFETCH(int, sectorsFilled);
    QVERIFY(startLoader(args));
    flash(image);
    stopLoader();
    QCOMPARE(stages.last(), 0);
    QCOMPARE(this->progress.last(), qint64(image.size()));
    if (!progress.isEmpty())
        QCOMPARE(this->progress, progress);
    if (sectorsFilled >= 0)
        QCOMPARE(log.count("sector full"), sectorsFilled);

    QFile dump(dir.filePath("flash.bin"));
    QVERIFY(dump.open(QIODevice::ReadOnly));
    const QByteArray flashed = dump.readAll();
    QCOMPARE(flashed.size(), image.size());
    QVERIFY(flashed == image);
}

void TestFlashLoader::failures_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QList<int>>("stages");
    QTest::addColumn<QList<qint64>>("progress");

    const QByteArray image = zelttest::randomBytes(300, 8);
    using L = QList<int>;
    using P = QList<qint64>;
    QTest::newRow("refused chunk goes to the next sector")
        << image << QStringList {"--sector-size", "256"}
        << L {1, 2, 3, 4, 5, 5, 5, 3, 4, 5, 6, 7, 0} << P {128, 256, 300};
    QTest::newRow("fatal reply to a chunk") << image << QStringList {"--fatal-on-write", "2"}
                                            << L {1, 2, 3, 4, 5, 5, -53, -83} << P {128};
    QTest::newRow("reboot reply 0x02")
        << image << QStringList {"--reboot-reply", "0x02"} << L {1, -13} << P {};
    QTest::newRow("reboot reply 0x10")
        << image << QStringList {"--reboot-reply", "0x10"} << L {1, -13} << P {};
    QTest::newRow("unlock refused")
        << image << QStringList {"--refuse-on", "0x01"} << L {1, 2, -21} << P {};
    QTest::newRow("no sector after the last")
        << image << QStringList {"--sector-size", "256", "--sectors", "1"}
        << L {1, 2, 3, 4, 5, 5, 5, 3, -61} << P {128, 256};
    QTest::newRow("empty image") << QByteArray() << QStringList {} << L {-1} << P {};
    QTest::newRow("6-byte image") << QByteArray("ABCDEF") << QStringList {} << L {-1} << P {};
}

void TestFlashLoader::failures()
{
    QFETCH(QByteArray, image);
    QFETCH(QStringList, args);
    QFETCH(QList<int>, stages);
    QFETCH(QList<qint64>, progress);
    QVERIFY(startLoader(args));
    flash(image);
    stopLoader();
    QCOMPARE(this->stages, stages);
    QCOMPARE(this->progress, progress);
    if (stages == QList<int> {-1})
        QCOMPARE(log.filter(QRegularExpression("^RX ")).size(), 0);
}

void TestFlashLoader::silentLoaderSeesFiveRebootsAndTenPolls()
{
    QVERIFY(startLoader({"--silent"}));
    flash(zelttest::randomBytes(64, 9));
    stopLoader();
    QCOMPARE(stages, (QList<int> {1, -12}));
    QCOMPARE(received(QByteArray(1, char(0x07))), 5);
    QCOMPARE(received(QByteArray(1, '\0')), 10);
    QCOMPARE(log.filter(QRegularExpression("^RX ")).size(), 15);
}

void TestFlashLoader::destroyingARunningWorkerDoesNotCrash()
{
    // A long wait period: only the stop request ends the run at once.
    QVERIFY(startLoader({}, 5000));
    worker->setImage(zelttest::randomBytes(64 * 1024, 10));
    worker->start();
    QTRY_VERIFY(progress.size() >= 5);
    QElapsedTimer timer;
    timer.start();
    delete worker;
    worker = nullptr;
    QVERIFY(timer.elapsed() < 30000);
    QCoreApplication::processEvents();
    QVERIFY(!stages.contains(0));
    stopLoader();
}

ZELT_TEST_GUILESS_MAIN(TestFlashLoader)
#include "tst_flashloader.moc"
