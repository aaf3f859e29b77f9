#include <QtTest>

#include <QElapsedTimer>
#include <QMutex>
#include <QPointer>

#include "flashworker.h"
#include "framecodec.h"

// The flash worker against a loader played in-process on the GUI thread:
// every frame the worker emits arrives here queued (as at the link layer)
// and is answered by calling slot_recvFrame directly (as the link layer's
// frameReceived does).

namespace {

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text));
}

const QByteArray rebootPayload = QByteArray(1, char(0x07)) + "\r\nM998\r\nreboot();\r\n";
const QByteArray poll(1, '\0');

// Faults the scripted loader applies to the n-th frame carrying a command.
struct Fault
{
    enum Kind { None, Refuse, Fatal, Silent, Unchanged };
    Kind kind = None;
    int command = -1;
    int first = 1; // first affected occurrence of the command (counting resends)
    int count = 1; // number of affected occurrences
};

class ScriptedLoader : public QObject
{
    Q_OBJECT
public:
    explicit ScriptedLoader(FlashWorker *worker) : worker(worker)
    {
        connect(worker, &FlashWorker::signal_sendFrame, this, &ScriptedLoader::onFrame);
        connect(worker, &FlashWorker::flashStage, this, [this](qint32 s) { stages.append(s); });
        connect(worker, &FlashWorker::flashDataLp, this, [this](qint64 lp) { progress.append(lp); });
    }

    QList<Fault> faults;
    int rebootReply = 0x00;
    QList<QByteArray> frames;
    QList<int> stages;
    QList<qint64> progress;

    bool finished() const { return !stages.isEmpty() && stages.last() <= 0; }
    int countOf(const QByteArray &payload) const { return frames.count(payload); }
    QList<QByteArray> commands() const
    {
        QList<QByteArray> c;
        for (const QByteArray &f : frames)
            if (f != poll)
                c.append(f);
        return c;
    }

private slots:
    void onFrame(const QByteArray &payload)
    {
        frames.append(payload);
        if (payload == poll) {
            if (!silent)
                reply(status());
            return;
        }
        const int command = quint8(payload.at(0));
        const int n = ++seen[command];
        Fault::Kind kind = Fault::None;
        for (const Fault &f : faults)
            if (f.command == command && n >= f.first && n < f.first + f.count)
                kind = f.kind;
        silent = kind == Fault::Silent;
        if (silent || kind == Fault::Unchanged) {
            if (!silent)
                reply(status());
            return;
        }
        if (payload == last) {
            reply(status());
            return;
        }
        last = payload;
        if (command == 0x07) {
            counter = 0;
            reply(quint8(rebootReply));
            return;
        }
        counter = (counter + 1) & 15;
        ok = kind != Fault::Refuse;
        fatal = fatal || kind == Fault::Fatal;
        reply(status());
    }

private:
    quint8 status() const { return quint8(counter << 4 | (fatal ? 8 : 0) | (ok ? 4 : 0) | 1); }
    void reply(quint8 s)
    {
        if (worker)
            worker->slot_recvFrame(QByteArray(1, char(s)) + "\x11");
    }

    QPointer<FlashWorker> worker;
    QHash<int, int> seen;
    QByteArray last;
    int counter = 0;
    bool ok = true;
    bool fatal = false;
    bool silent = false;
};

QStringList debugLines;
QMutex debugMutex;

void collectDebug(QtMsgType type, const QMessageLogContext &, const QString &msg)
{
    if (type != QtDebugMsg)
        return;
    QMutexLocker locker(&debugMutex);
    debugLines.append(msg);
}

QByteArray randomImage(int size, quint32 seed)
{
    QRandomGenerator rng(seed);
    QByteArray image(size, '\0');
    for (char &c : image)
        c = char(rng.bounded(256));
    return image;
}

} // namespace

Q_DECLARE_METATYPE(QList<Fault>)

class TestFlashWorker : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void workedRunPutsExactFrames();
    void receiveSlotLogsStatus();
    void chunksAndProgress_data();
    void chunksAndProgress();
    void badImageSendsNothing_data();
    void badImageSendsNothing();
    void rebootReply_data();
    void rebootReply();
    void failures_data();
    void failures();
    void silentLoaderGetsFiveRebootsAndTenPolls();
    void unchangedCounterResends_data();
    void unchangedCounterResends();
    void refusedChunkMovesToNextSector();
    void equalConsecutiveChunksStayDistinct_data();
    void equalConsecutiveChunksStayDistinct();
    void destroyingARunningWorkerStopsIt_data();
    void destroyingARunningWorkerStopsIt();

private:
    FlashWorker *worker = nullptr;
    ScriptedLoader *loader = nullptr;
    void runToEnd(const QByteArray &image);
};

QtMessageHandler previousHandler = nullptr;

// One debug line per reply would bury the test output.
void dropDebug(QtMsgType type, const QMessageLogContext &context, const QString &msg)
{
    if (type != QtDebugMsg && previousHandler)
        previousHandler(type, context, msg);
}

void TestFlashWorker::initTestCase()
{
    previousHandler = qInstallMessageHandler(dropDebug);
}

void TestFlashWorker::cleanupTestCase()
{
    qInstallMessageHandler(previousHandler);
}

void TestFlashWorker::init()
{
    worker = new FlashWorker(nullptr, 20);
    loader = new ScriptedLoader(worker);
}

void TestFlashWorker::cleanup()
{
    delete worker;
    worker = nullptr;
    delete loader;
    loader = nullptr;
}

void TestFlashWorker::runToEnd(const QByteArray &image)
{
    // A real event loop; QTRY_ sleeps between event passes.
    QEventLoop loop;
    connect(worker, &FlashWorker::flashStage, &loop, [&loop](qint32 s) {
        if (s <= 0)
            loop.quit();
    }, Qt::QueuedConnection);
    // A run that ends without a final value must not hang the test.
    connect(worker, &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    worker->setImage(image);
    worker->start();
    loop.exec();
    QVERIFY(loader->finished());
    QVERIFY(worker->wait(5000));
    // Nothing more arrives after the final value.
    QCoreApplication::processEvents();
    QVERIFY(loader->stages.last() <= 0);
}

void TestFlashWorker::workedRunPutsExactFrames()
{
    runToEnd(hex("AABBCCDD"));
    QByteArray line;
    for (const QByteArray &f : loader->frames)
        line += FrameEncoder::encode(f);
    const QByteArray expected = hex(
        "FF0014070D0A4D3939380D0A7265626F6F7428293B0D0AA5"
        "FF00020101FD"
        "FF00020204F9"
        "FF000103FC"
        "FF000504FFFFFFFFFF"
        "FF00020204F9"
        "FF000504AABBCCDDED"
        "FF00020100FE");
    QCOMPARE(line.toHex(' '), expected.toHex(' '));
    QCOMPARE(loader->stages, (QList<int>{1, 2, 3, 4, 5, 6, 7, 0}));
    QCOMPARE(loader->progress, QList<qint64>{4});
}

void TestFlashWorker::receiveSlotLogsStatus()
{
    {
        QMutexLocker locker(&debugMutex);
        debugLines.clear();
    }
    const QtMessageHandler previous = qInstallMessageHandler(collectDebug);
    worker->slot_recvFrame(hex("5D"));   // counter 5, fatal, ok, unlock 1
    worker->slot_recvFrame(hex("02FF")); // only the first byte counts
    qInstallMessageHandler(previous);
    QMutexLocker locker(&debugMutex);
    QCOMPARE(debugLines,
             (QStringList{"FirmwareWidget:remoteStatus= unlock: 1  ok: 1  fatal: 1  counter: 5",
                          "FirmwareWidget:remoteStatus= unlock: 2  ok: 0  fatal: 0  counter: 0"}));
}

void TestFlashWorker::chunksAndProgress_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QList<int>>("chunks");
    QTest::addColumn<QList<qint64>>("progress");

    QTest::newRow("4 bytes") << 4 << QList<int>{4} << QList<qint64>{4};
    QTest::newRow("300 bytes") << 300 << QList<int>{128, 128, 44} << QList<qint64>{128, 256, 300};
    QTest::newRow("exactly two chunks") << 256 << QList<int>{128, 128} << QList<qint64>{128, 256};
}

void TestFlashWorker::chunksAndProgress()
{
    QFETCH(int, size);
    QFETCH(QList<int>, chunks);
    QFETCH(QList<qint64>, progress);
    const QByteArray image = randomImage(size, 42);
    runToEnd(image);
    QCOMPARE(loader->stages.last(), 0);
    QCOMPARE(loader->progress, progress);

    QList<int> sent;
    QByteArray written;
    QByteArray headFrame;
    for (const QByteArray &c : loader->commands()) {
        if (c.at(0) != 0x04)
            continue;
        if (sent.size() == chunks.size()) {
            headFrame = c;
            continue;
        }
        sent.append(c.size() - 1);
        written += c.mid(1);
    }
    QCOMPARE(sent, chunks);
    // The first four bytes go out blank and are written last as the head.
    QCOMPARE(written, QByteArray(4, char(0xFF)) + image.mid(4));
    QCOMPARE(headFrame, QByteArray(1, char(0x04)) + image.left(4));
}

void TestFlashWorker::badImageSendsNothing_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("6 bytes") << hex("010203040506");
    QTest::newRow("3 bytes") << hex("010203");
}

void TestFlashWorker::badImageSendsNothing()
{
    QFETCH(QByteArray, image);
    runToEnd(image);
    QCOMPARE(loader->stages, QList<int>{-1});
    QVERIFY(loader->frames.isEmpty());
}

void TestFlashWorker::rebootReply_data()
{
    QTest::addColumn<int>("reply");
    QTest::addColumn<int>("result");
    for (int accepted : {0x00, 0x01, 0x03, 0x04, 0x05, 0x07})
        QTest::addRow("0x%02x accepted", accepted) << accepted << 0;
    for (int refused : {0x02, 0x06, 0x08, 0x10, 0x0C, 0xF4})
        QTest::addRow("0x%02x refused", refused) << refused << -13;
}

void TestFlashWorker::rebootReply()
{
    QFETCH(int, reply);
    QFETCH(int, result);
    loader->rebootReply = reply;
    runToEnd(hex("01020304"));
    QCOMPARE(loader->stages.last(), result);
    if (result != 0) {
        // Refused at once: a single reboot frame, no retry.
        QCOMPARE(loader->stages, (QList<int>{1, -13}));
        QCOMPARE(loader->frames, QList<QByteArray>{rebootPayload});
    }
}

void TestFlashWorker::failures_data()
{
    QTest::addColumn<int>("imageSize");
    QTest::addColumn<QList<Fault>>("faults");
    QTest::addColumn<QList<int>>("stages");

    auto f = [](Fault::Kind kind, int command, int first = 1, int count = 1) {
        Fault x;
        x.kind = kind;
        x.command = command;
        x.first = first;
        x.count = count;
        return x;
    };
    using F = Fault;
    using L = QList<int>;

    // A refusal with the ok bit clear ends the run with a value of its own.
    QTest::newRow("unlock refused") << 4 << QList<F>{f(F::Refuse, 0x01)} << L{1, 2, -21};
    QTest::newRow("select refused") << 4 << QList<F>{f(F::Refuse, 0x02)} << L{1, 2, 3, -31};
    QTest::newRow("erase refused") << 4 << QList<F>{f(F::Refuse, 0x03)} << L{1, 2, 3, 4, -41};
    QTest::newRow("sector change refused")
        << 300 << QList<F>{f(F::Refuse, 0x04, 2), f(F::Refuse, 0x02, 2)} << L{1, 2, 3, 4, 5, 5, 3, -61};
    QTest::newRow("erase in write loop refused")
        << 300 << QList<F>{f(F::Refuse, 0x04, 2), f(F::Refuse, 0x03, 2)} << L{1, 2, 3, 4, 5, 5, 3, 4, -71};
    QTest::newRow("head select refused") << 4 << QList<F>{f(F::Refuse, 0x02, 2)} << L{1, 2, 3, 4, 5, 6, -91};
    QTest::newRow("head write refused") << 4 << QList<F>{f(F::Refuse, 0x04, 2)} << L{1, 2, 3, 4, 5, 6, -101};
    QTest::newRow("lock refused") << 4 << QList<F>{f(F::Refuse, 0x01, 2)} << L{1, 2, 3, 4, 5, 6, 7, -111};

    // Fatal replies are never retried.
    QTest::newRow("unlock fatal") << 4 << QList<F>{f(F::Fatal, 0x01)} << L{1, 2, -23};
    QTest::newRow("select fatal") << 4 << QList<F>{f(F::Fatal, 0x02)} << L{1, 2, 3, -33};
    QTest::newRow("erase fatal") << 4 << QList<F>{f(F::Fatal, 0x03)} << L{1, 2, 3, 4, -43};
    QTest::newRow("chunk fatal") << 300 << QList<F>{f(F::Fatal, 0x04, 2)} << L{1, 2, 3, 4, 5, 5, -53, -83};
    QTest::newRow("sector change fatal")
        << 300 << QList<F>{f(F::Refuse, 0x04, 2), f(F::Fatal, 0x02, 2)} << L{1, 2, 3, 4, 5, 5, 3, -63};
    QTest::newRow("erase in write loop fatal")
        << 300 << QList<F>{f(F::Refuse, 0x04, 2), f(F::Fatal, 0x03, 2)} << L{1, 2, 3, 4, 5, 5, 3, 4, -73};
    QTest::newRow("head select fatal") << 4 << QList<F>{f(F::Fatal, 0x02, 2)} << L{1, 2, 3, 4, 5, 6, -93};
    QTest::newRow("head write fatal") << 4 << QList<F>{f(F::Fatal, 0x04, 2)} << L{1, 2, 3, 4, 5, 6, -103};
    QTest::newRow("lock fatal") << 4 << QList<F>{f(F::Fatal, 0x01, 2)} << L{1, 2, 3, 4, 5, 6, 7, -113};

    // Silence through all five exchanges of a step.
    QTest::newRow("unlock silent") << 4 << QList<F>{f(F::Silent, 0x01, 1, 5)} << L{1, 2, -22};
    QTest::newRow("chunk silent")
        << 300 << QList<F>{f(F::Silent, 0x04, 3, 5)} << L{1, 2, 3, 4, 5, 5, 5, -52, -83};
    QTest::newRow("lock silent") << 4 << QList<F>{f(F::Silent, 0x01, 2, 5)} << L{1, 2, 3, 4, 5, 6, 7, -112};
    // Four silent exchanges are absorbed by retries.
    QTest::newRow("unlock silent four times") << 4 << QList<F>{f(F::Silent, 0x01, 1, 4)}
                                              << L{1, 2, 3, 4, 5, 6, 7, 0};
    QTest::newRow("erase silent four times") << 4 << QList<F>{f(F::Silent, 0x03, 1, 4)}
                                             << L{1, 2, 3, 4, 5, 6, 7, 0};
}

void TestFlashWorker::failures()
{
    QFETCH(int, imageSize);
    QFETCH(QList<Fault>, faults);
    QFETCH(QList<int>, stages);
    loader->faults = faults;
    runToEnd(randomImage(imageSize, 7));
    QCOMPARE(loader->stages, stages);
    if (stages.last() != 0) {
        // A failed run never reports the image as written.
        QVERIFY(!loader->stages.contains(0));
    }
}

void TestFlashWorker::silentLoaderGetsFiveRebootsAndTenPolls()
{
    loader->faults = {Fault{Fault::Silent, 0x07, 1, 1000}};
    runToEnd(hex("01020304"));
    QCOMPARE(loader->stages, (QList<int>{1, -12}));
    QCOMPARE(loader->frames.size(), 15);
    QCOMPARE(loader->countOf(rebootPayload), 5);
    QCOMPARE(loader->countOf(poll), 10);
    // Each wait: the command, then two polls.
    for (int i = 0; i < 15; ++i)
        QCOMPARE(loader->frames.at(i), i % 3 == 0 ? rebootPayload : poll);
}

void TestFlashWorker::unchangedCounterResends_data()
{
    QTest::addColumn<int>("unchanged");
    QTest::addColumn<int>("unlockFrames");
    QTest::addColumn<int>("result");
    QTest::newRow("once") << 1 << 2 << 0;
    QTest::newRow("twice") << 2 << 3 << 0;
    // The third unchanged reply ends the exchange; the step retries.
    QTest::newRow("three times") << 3 << 4 << 0;
    QTest::newRow("fourteen times") << 14 << 15 << 0;
    QTest::newRow("always") << 1000 << 15 << -22;
}

void TestFlashWorker::unchangedCounterResends()
{
    QFETCH(int, unchanged);
    QFETCH(int, unlockFrames);
    QFETCH(int, result);
    loader->faults = {Fault{Fault::Unchanged, 0x01, 1, unchanged}};
    runToEnd(hex("01020304"));
    QCOMPARE(loader->stages.last(), result);
    QCOMPARE(loader->countOf(hex("0101")), unlockFrames);
    QCOMPARE(loader->countOf(poll), 0);
}

void TestFlashWorker::refusedChunkMovesToNextSector()
{
    // The third chunk does not fit: sector 5 is selected and erased and the
    // same chunk is sent again; the refused attempt adds no progress.
    loader->faults = {Fault{Fault::Refuse, 0x04, 3, 1}};
    const QByteArray image = randomImage(300, 3);
    runToEnd(image);
    QCOMPARE(loader->stages, (QList<int>{1, 2, 3, 4, 5, 5, 5, 3, 4, 5, 6, 7, 0}));
    QCOMPARE(loader->progress, (QList<qint64>{128, 256, 300}));
    const QList<QByteArray> c = loader->commands();
    const QByteArray third = QByteArray(1, char(0x04)) + image.mid(256);
    QCOMPARE(c.mid(6, 4), (QList<QByteArray>{third, hex("0205"), hex("03"), third}));
}

void TestFlashWorker::equalConsecutiveChunksStayDistinct_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::newRow("1 KiB of FF") << QByteArray(1024, char(0xFF));
    QTest::newRow("1 KiB of 00") << QByteArray(1024, '\0');
    QByteArray pattern;
    for (int i = 0; i < 64; ++i)
        pattern += randomImage(128, 9);
    QTest::newRow("repeating 128-byte pattern") << pattern;
    QTest::newRow("equal tail chunk") << randomImage(128, 5).repeated(3) + randomImage(128, 5).left(8);
}

void TestFlashWorker::equalConsecutiveChunksStayDistinct()
{
    QFETCH(QByteArray, image);
    runToEnd(image);
    QCOMPARE(loader->stages.last(), 0);
    QCOMPARE(loader->progress.last(), qint64(image.size()));
    const QList<QByteArray> c = loader->commands();
    QByteArray written;
    int chunks = 0;
    for (int i = 0; i < c.size(); ++i) {
        if (i > 0)
            QVERIFY2(c.at(i) != c.at(i - 1), qPrintable(QStringLiteral("command %1 repeats").arg(i)));
        if (c.at(i).at(0) == 0x04 && c.at(i).size() > 1 && ++chunks <= loader->progress.size()) {
            QVERIFY(c.at(i).size() - 1 <= 128);
            written += c.at(i).mid(1);
        }
    }
    QCOMPARE(written.mid(4), image.mid(4));
}

void TestFlashWorker::destroyingARunningWorkerStopsIt_data()
{
    QTest::addColumn<bool>("silent");
    QTest::newRow("waiting on a silent loader") << true;
    QTest::newRow("in the middle of writing") << false;
}

void TestFlashWorker::destroyingARunningWorkerStopsIt()
{
    QFETCH(bool, silent);
    // A long wait period: only the stop request can end the run early.
    delete loader;
    delete worker;
    worker = new FlashWorker(nullptr, 5000);
    loader = new ScriptedLoader(worker);
    if (silent)
        loader->faults = {Fault{Fault::Silent, 0x07, 1, 1000}};
    worker->setImage(randomImage(64 * 1024, 1));
    worker->start();
    if (silent)
        QTRY_COMPARE(loader->frames.size(), 1);
    else
        QTRY_VERIFY(loader->progress.size() >= 3);

    QElapsedTimer timer;
    timer.start();
    delete worker;
    worker = nullptr;
    // Without the stop request the destructor would wait for the whole
    // exchange to time out: fifteen periods of 5 s.
    QVERIFY(timer.elapsed() < 30000);
    QCoreApplication::processEvents();
    QVERIFY(!loader->stages.isEmpty());
    QVERIFY(loader->stages.last() > 0);
}

QTEST_GUILESS_MAIN(TestFlashWorker)
#include "tst_flashworker.moc"
