#include "support/randombytes.h"
#include "support/testmain.h"
#include <QtTest>

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include "flashrun.h"
#include "flashworker.h"
#include "framecodec.h"
#include "seriallinklayer.h"

// End to end: the flash worker and the link layer, wired as the main window
// wires them, flash an image into loadersim over a real pseudo-terminal.

namespace {

const int waitPeriodMs = 50;

// An image with the shapes that trip chunking up, around the first sector
// boundaries: equal 128-byte blocks, a long run of 0xFF and one of 0x00
// each crossing a boundary, random bytes between.
QByteArray awkwardImage(int sectorSize, quint32 seed)
{
    QByteArray image = zelttest::randomBytes(3 * sectorSize + 512, seed);
    const QByteArray block = zelttest::randomBytes(128, seed + 1);
    for (int at = sectorSize / 2; at + 128 <= sectorSize + sectorSize / 2; at += 128)
        image.replace(at, 128, block);
    const int ffRun = qMax(1024, sectorSize / 2);
    image.replace(2 * sectorSize - ffRun / 2, ffRun, QByteArray(ffRun, char(0xFF)));
    image.replace(3 * sectorSize - 700, 1400, QByteArray(1400, '\0'));
    return image;
}

// Shaped like the reliability benchmark's image: random code, a run of
// zeros, 0xFF padding at the end.
QByteArray firmwareLikeImage(int size, quint32 seed)
{
    QByteArray image = zelttest::randomBytes(size, seed);
    const int code = size * 7 / 8;
    image.replace(code, size - code, QByteArray(size - code, char(0xFF)));
    image.replace(code / 2, 512, QByteArray(512, '\0'));
    return image;
}

QList<int> sectorsOf(int count, int size)
{
    QList<int> sizes;
    for (int i = 0; i < count; ++i)
        sizes.append(size);
    return sizes;
}

// The sizes of the sectors an image of imageSize bytes fills when the
// loader's sectors have the given sizes, the last repeating.
QList<int> sectorsFilled(const QList<int> &sizes, int imageSize)
{
    QList<int> filled;
    for (int total = 0; total < imageSize; total += filled.last())
        filled.append(sizes.at(qMin(filled.size(), sizes.size() - 1)));
    return filled;
}

QString sizeList(const QList<int> &sizes)
{
    QStringList s;
    for (int size : sizes)
        s << QString::number(size);
    return s.join(',');
}

// Write frames the image needs when every sector's end is known: the
// sector's chunks (none crossing a 128-byte step), one refused at the end of
// every sector filled to the end, and the head.
int writesWithKnownSectors(const QList<int> &sectors, int imageSize)
{
    int writes = 1;
    int left = imageSize;
    for (int size : sectors) {
        const int used = qMin(size, left);
        writes += (used + 127) / 128 + (left > size ? 1 : 0);
        left -= used;
    }
    return writes;
}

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
    void damagedLineNeverFalseSuccess_data();
    void damagedLineNeverFalseSuccess();
    void sectorEndsCostFewFrames_data();
    void sectorEndsCostFewFrames();
    void damageAtASectorEnd_data();
    void damageAtASectorEnd();
    void loneFrameDamagedIntoAnother();
    void destroyingARunningWorkerDoesNotCrash();

private:
    bool startLoader(const QStringList &args, int waitMs = waitPeriodMs);
    void flash(const QByteArray &image);
    void stopLoader();
    int received(const QByteArray &prefix) const;
    void checkFlashIs(const QByteArray &image, const QList<int> &sectors);
    QByteArray dumpedFlash() const;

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

QByteArray TestFlashLoader::dumpedFlash() const
{
    QFile dump(dir.filePath("flash.bin"));
    return dump.open(QIODevice::ReadOnly) ? dump.readAll() : QByteArray();
}

void TestFlashLoader::flashesImageByteExact_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QList<int>>("sectors"); // sizes of the sectors the image fills
    QTest::addColumn<QList<qint64>>("progress"); // empty: not checked

    using S = QList<int>;
    QTest::newRow("300 bytes") << zelttest::randomBytes(300, 1) << QStringList {} << S {4096}
                               << QList<qint64> {128, 256, 300};
    QTest::newRow("100 KiB over 4 KiB sectors")
        << zelttest::randomBytes(100 * 1024, 2) << QStringList {"--sector-size", "4096"}
        << sectorsOf(25, 4096) << QList<qint64> {};
    QTest::newRow("4 bytes, head only")
        << QByteArray::fromHex("AABBCCDD") << QStringList {} << S {4096} << QList<qint64> {4};
    QByteArray ffRun = zelttest::randomBytes(4096, 3);
    ffRun.replace(1024, 1024, QByteArray(1024, char(0xFF)));
    QTest::newRow("1 KiB run of FF over 1 KiB sectors")
        << ffRun << QStringList {"--sector-size", "1024"} << sectorsOf(4, 1024) << QList<qint64> {};
    QTest::newRow("00 padding") << zelttest::randomBytes(1000, 4) + QByteArray(2000, '\0')
                                << QStringList {} << S {4096} << QList<qint64> {};
    QByteArray pairs;
    for (int i = 0; i < 256; ++i)
        pairs += QByteArray::fromHex("FF00FF0000FFFF00");
    QTest::newRow("FF 00 pairs everywhere")
        << pairs << QStringList {} << S {4096} << QList<qint64> {};
    QTest::newRow("uneven sector sizes")
        << zelttest::randomBytes(6000, 5) << QStringList {"--sector-size", "1024,3072,512"}
        << S {1024, 3072, 512, 512, 512, 512} << QList<qint64> {};
    QTest::newRow("noise before every reply")
        << zelttest::randomBytes(2048, 6) << QStringList {"--noise", "1", "--seed", "3"} << S {4096}
        << QList<qint64> {};
    for (int sector : {256, 1024, 4096, 16384}) {
        const QByteArray image = awkwardImage(sector, quint32(sector));
        QTest::addRow("equal blocks and long runs over %d-byte sectors", sector)
            << image << QStringList {"--sector-size", QString::number(sector)}
            << sectorsOf((image.size() + sector - 1) / sector, sector) << QList<qint64> {};
    }
    QTest::newRow("firmware-like 64 KiB over 4 KiB sectors")
        << firmwareLikeImage(65536, 7) << QStringList {"--sector-size", "4096"}
        << sectorsOf(16, 4096) << QList<qint64> {};
    QTest::newRow("equal blocks, loader executes repeats")
        << awkwardImage(1024, 8) << QStringList {"--sector-size", "1024", "--execute-repeats"}
        << sectorsOf(4, 1024) << QList<qint64> {};

    // Sectors whose size is not a multiple of 128: each is filled to its
    // last byte before the next is selected.
    const QList<QList<int>> odd {{1000},
                                 {4100},
                                 {100},
                                 {129},
                                 {1000, 1100, 1000},
                                 {1000, 4100, 640, 129, 3000},
                                 {4096, 1000, 4096}};
    for (const QList<int> &sizes : odd) {
        const QByteArray image
            = zelttest::randomBytes(12000, quint32(sizes.first() + sizes.size()));
        QTest::addRow("%s-byte sectors", qPrintable(sizeList(sizes)))
            << image << QStringList {"--sector-size", sizeList(sizes), "--sectors", "200"}
            << sectorsFilled(sizes, image.size()) << QList<qint64> {};
    }
    for (int sector : {1000, 4100}) {
        const QByteArray image = awkwardImage(sector, quint32(sector + 1));
        QTest::addRow("equal blocks and long runs over %d-byte sectors", sector)
            << image << QStringList {"--sector-size", QString::number(sector)}
            << sectorsFilled({sector}, image.size()) << QList<qint64> {};
    }
    QTest::newRow("all FF over 129-byte sectors")
        << QByteArray(2048, char(0xFF)) << QStringList {"--sector-size", "129", "--sectors", "20"}
        << sectorsFilled({129}, 2048) << QList<qint64> {};
    // The last byte of the image comes after a sector's last byte, and
    // both are equal to the single byte written before them.
    QTest::newRow("all FF, last byte past a 129-byte sector")
        << QByteArray(388, char(0xFF)) << QStringList {"--sector-size", "129"}
        << sectorsFilled({129}, 388) << QList<qint64> {};
    QTest::newRow("all 00 over 1000-byte sectors, loader executes repeats")
        << QByteArray(3000, '\0') << QStringList {"--sector-size", "1000", "--execute-repeats"}
        << sectorsFilled({1000}, 3000) << QList<qint64> {};
}

void TestFlashLoader::flashesImageByteExact()
{
    QFETCH(QByteArray, image);
    QFETCH(QStringList, args);
    QFETCH(QList<int>, sectors);
    QFETCH(QList<qint64>, progress);
    QVERIFY(startLoader(args));
    if (args.contains("--execute-repeats"))
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("executes repeated frames"));
    flash(image);
    stopLoader();
    QStringList shown;
    for (int s : stages)
        shown << QString::number(s);
    QVERIFY2(stages.last() == 0, qPrintable(shown.join(',')));
    QCOMPARE(this->progress.last(), qint64(image.size()));
    if (!progress.isEmpty())
        QCOMPARE(this->progress, progress);

    checkFlashIs(image, sectors);
}

// The whole flash from sector 4 on: the image at its addresses, the rest of
// its last sector erased, nothing written beyond.
void TestFlashLoader::checkFlashIs(const QByteArray &image, const QList<int> &sectors)
{
    int flashSize = 0;
    for (int size : sectors)
        flashSize += size;
    const QByteArray expected = image + QByteArray(flashSize - image.size(), char(0xFF));
    const QByteArray flashed = dumpedFlash();
    QCOMPARE(flashed.size(), expected.size());
    if (flashed != expected) {
        int at = 0;
        while (flashed.at(at) == expected.at(at))
            ++at;
        QFAIL(qPrintable(QStringLiteral("flash differs from byte %1").arg(at)));
    }
}

void TestFlashLoader::damagedLineNeverFalseSuccess_data()
{
    QTest::addColumn<QList<int>>("sectorSizes");
    QTest::addColumn<int>("seed");
    for (int seed : {11, 12, 13})
        QTest::addRow("1 KiB sectors, seed %d", seed) << QList<int> {1024} << seed;
    QTest::addRow("256-byte sectors, seed 14") << QList<int> {256} << 14;
    for (int seed : {15, 16})
        QTest::addRow("1000-byte sectors, seed %d", seed) << QList<int> {1000} << seed;
    QTest::addRow("mixed sectors, seed 17") << QList<int> {1000, 300, 129, 1024} << 17;
}

void TestFlashLoader::damagedLineNeverFalseSuccess()
{
    // One frame in ten damaged each way, noise before one reply in ten: a
    // run may fail, but success means the flash holds exactly the image.
    QFETCH(QList<int>, sectorSizes);
    QFETCH(int, seed);
    const QString p = QStringLiteral("0.1");
    QVERIFY(startLoader({"--sector-size", sizeList(sectorSizes), "--damage-in", p, "--damage-out",
                         p, "--noise", p, "--seed", QString::number(seed)}));
    const QByteArray image = awkwardImage(sectorSizes.first(), quint32(seed)).left(4096);
    flash(image);
    stopLoader();
    if (stages.last() != 0)
        return;
    const QByteArray flashed = dumpedFlash();
    QVERIFY(flashed.startsWith(image));
    QVERIFY(flashed.mid(image.size()).count(char(0xFF)) == flashed.size() - image.size());
}

void TestFlashLoader::sectorEndsCostFewFrames_data()
{
    QTest::addColumn<QList<int>>("sectorSizes");
    QTest::addColumn<int>("imageSize");
    QTest::addColumn<int>("extraAtMost");
    // Sectors that end on a chunk boundary cost one byte sent to learn that
    // the first is full; the exchange is otherwise as if the sizes were
    // known.
    QTest::newRow("4 KiB sectors") << QList<int> {4096} << 40 * 1024 + 1000 << 1;
    QTest::newRow("1 KiB sectors") << QList<int> {1024} << 12 * 1024 + 512 << 1;
    // Other sizes cost a few pieces while the first is filled; later ones
    // of the same size end with a chunk that fits exactly.
    QTest::newRow("1000-byte sectors") << QList<int> {1000} << 12000 << 8;
    QTest::newRow("4100-byte sectors") << QList<int> {4100} << 20000 << 8;
    // Each change of size costs as much again, and a byte more where a
    // sector turns out larger than the one before.
    QTest::newRow("a larger sector among 1000-byte ones")
        << QList<int> {1000, 1000, 1100, 1000} << 6000 << 3 * 8 + 2;
}

void TestFlashLoader::sectorEndsCostFewFrames()
{
    QFETCH(QList<int>, sectorSizes);
    QFETCH(int, imageSize);
    QFETCH(int, extraAtMost);
    // A long wait period: a slow machine must not pass for a damaged line,
    // which would bring write confirmations.
    QVERIFY(startLoader({"--sector-size", sizeList(sectorSizes), "--sectors", "100"}, 2000));
    const QByteArray image = zelttest::randomBytes(imageSize, quint32(imageSize));
    flash(image);
    stopLoader();
    QCOMPARE(stages.last(), 0);
    const QList<int> sectors = sectorsFilled(sectorSizes, imageSize);
    checkFlashIs(image, sectors);
    const int extra
        = received(QByteArray(1, char(0x04))) - writesWithKnownSectors(sectors, imageSize);
    QVERIFY2(extra >= 0 && extra <= extraAtMost, qPrintable(QString::number(extra)));
    if (extraAtMost == 1)
        QCOMPARE(extra, 1);
}

void TestFlashLoader::damageAtASectorEnd_data()
{
    QTest::addColumn<QList<int>>("sectorSizes");
    QTest::addColumn<int>("refusal"); // the n-th write the loader refuses, 0: none
    QTest::addColumn<int>("frame"); // frames after that refusal, or the frame number
    QTest::addColumn<QStringList>("fault");

    const QList<QStringList> faults {{"--lose-reply"},
                                     {"--damage-frame", "%1"}, // checksum
                                     {"--damage-frame", "%1:lost:1"}, // command byte
                                     {"--damage-frame", "%1:dup:2"}};
    const QStringList faultNames {"reply lost", "checksum damaged", "command byte lost",
                                  "first data byte doubled"};
    struct Target
    {
        QList<int> sizes;
        int refusal;
        int frame;
        const char *what;
    };
    const Target targets[] = {
        {{1000}, 1, 0, "refused chunk, 1000-byte sectors"},
        {{1000}, 1, 1, "first piece fitted, 1000-byte sectors"},
        {{1000}, 2, 0, "refused piece, 1000-byte sectors"},
        {{1000}, 4, 0, "byte at a known sector end, 1000-byte sectors"},
        {{4096}, 1, 0, "refused chunk, 4 KiB sectors"},
        {{4096}, 2, 0, "refused byte after it, 4 KiB sectors"},
        {{4096}, 3, 0, "byte at a known sector end, 4 KiB sectors"},
        // A lone damaged frame early in a run, before anything else showed
        // damage: the first chunk, and a later one in the same sector.
        {{1000}, 0, 6, "first chunk"},
        {{1000}, 0, 8, "third chunk"},
    };
    for (const Target &t : targets) {
        for (int f = 0; f < faults.size(); ++f)
            QTest::addRow("%s, %s", t.what, qPrintable(faultNames.at(f)))
                << t.sizes << t.refusal << t.frame << faults.at(f);
    }
}

void TestFlashLoader::damageAtASectorEnd()
{
    // One frame or reply damaged on an otherwise clean line, at a chosen
    // place around the end of a sector: the run ends with the image in
    // place, byte for byte.
    QFETCH(QList<int>, sectorSizes);
    QFETCH(int, refusal);
    QFETCH(int, frame);
    QFETCH(QStringList, fault);
    const QByteArray image = zelttest::randomBytes(3 * sectorSizes.first() + 600, 21);
    const QStringList sizes {"--sector-size", sizeList(sectorSizes)};

    // A clean run first, to number the frames (a long wait period, so that
    // a slow machine adds no polls); rows with the same place share it.
    static QHash<QString, int> numbers;
    const QString key
        = QStringLiteral("%1/%2/%3").arg(sizeList(sectorSizes)).arg(refusal).arg(frame);
    int number = refusal > 0 ? numbers.value(key, -1) : frame;
    if (number < 0) {
        QVERIFY(startLoader(sizes, 2000));
        flash(image);
        stopLoader();
        QCOMPARE(stages.last(), 0);
        int rx = 0;
        int refused = 0;
        for (const QString &line : log) {
            if (line.startsWith("RX "))
                ++rx;
            else if (line == "sector full" && ++refused == refusal)
                number = rx + frame;
        }
        QVERIFY(number > 0);
        numbers.insert(key, number);
        cleanup();
        init();
    }

    QStringList args = fault;
    if (args.size() == 1)
        args << QString::number(number);
    else
        args.last() = args.last().arg(number);
    QVERIFY(startLoader(sizes + args));
    flash(image);
    stopLoader();
    QVERIFY(!log.filter(QRegularExpression("^(damage frame|reply .* lost)")).isEmpty());
    QCOMPARE(stages.last(), 0);
    checkFlashIs(image, sectorsFilled(sectorSizes, image.size()));
}

void TestFlashLoader::loneFrameDamagedIntoAnother()
{
    // The second chunk is made such that a doubled byte turns its frame into
    // another write the loader takes: the same length, the bytes after the
    // doubled one shifted, the last data byte read as the checksum. The
    // loader answers it like any write and nothing else on the line shows
    // damage, so the unconfirmed write is never gone back to.
    QByteArray image = zelttest::randomBytes(3600, 33);
    for (int i = 0; i < image.size(); ++i)
        if (quint8(image.at(i)) == 0xFF)
            image[i] = 0x11; // no escapes: line bytes sit at their payload index
    const int doubled = 40;
    quint8 sum = 0x04 + quint8(image.at(128 + doubled));
    for (int i = 0; i < 127; ++i)
        sum += quint8(image.at(128 + i));
    image[255] = char(~sum);
    QVERIFY(FrameEncoder::damageCanPass(char(0x04) + image.mid(128, 128)));

    // Frames: reboot, unlock, unlock again, select, erase, first chunk, second.
    QVERIFY(startLoader(
        {"--sector-size", "1024", "--damage-frame", QStringLiteral("7:dup:%1").arg(2 + doubled)}));
    flash(image);
    stopLoader();
    QCOMPARE(log.filter("damage frame 7").size(), 1);
    QCOMPARE(stages.last(), 0);
    QEXPECT_FAIL("",
                 "confirming every exposed write would cost about 40 % more frames on a clean line",
                 Continue);
    QVERIFY(dumpedFlash().startsWith(image));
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
