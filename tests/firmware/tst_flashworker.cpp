#include "support/randombytes.h"
#include "support/testmain.h"
#include <QtTest>

#include <QElapsedTimer>
#include <QMutex>
#include <QPointer>

#include "flashrun.h"
#include "flashworker.h"
#include "framecodec.h"

// The flash worker against a loader played in-process on the GUI thread:
// every frame the worker emits arrives here queued (as at the link layer)
// and is answered by calling slot_recvFrame directly (as the link layer's
// frameReceived does).

namespace {

// Wait period of the worker in most cases here: short, since a clean run
// never waits it out.
constexpr int shortWaitMs = 50;

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text));
}

const QByteArray rebootPayload = QByteArray(1, char(0x07)) + "\r\nM998\r\nreboot();\r\n";
const QByteArray poll(1, '\0');

// Faults the scripted loader applies. Refuse, Fatal, LostReply and Garbled
// count executions of the command; Silent and Unchanged count frames sent
// with it (resends included).
struct Fault
{
    enum Kind {
        None,
        Refuse, // executed, ok bit clear
        Fatal, // executed, fatal bit set
        Silent, // frame lost, polls unanswered until the next command frame
        Unchanged, // answered without executing
        LostReply, // executed, the reply is lost; polls are answered
        Garbled, // a damaged copy executed, answered only when the next frame arrives
        Skip, // executed, and the counter moves by two (something else ran too)
    };
    Kind kind = None;
    int command = -1;
    int first = 1;
    int count = 1;
};

class ScriptedLoader : public QObject
{
    Q_OBJECT
public:
    explicit ScriptedLoader(FlashWorker *worker)
        : worker(worker)
    {
        connect(worker, &FlashWorker::signal_sendFrame, this, &ScriptedLoader::onFrame);
        connect(worker, &FlashWorker::flashStage, this, [this](qint32 s) { stages.append(s); });
        connect(worker, &FlashWorker::flashDataLp, this,
                [this](qint64 lp) { progress.append(lp); });
    }

    QList<Fault> faults;
    int rebootReply = 0x00;
    bool executeRepeats = false;
    // Blocks the GUI thread this long before answering the first repeated
    // write (a write check), as a window that stalls. The stall is the fault
    // under test, not a wait for a result: it is set in wait periods of the
    // worker below.
    int stallOnRepeatMs = 0;
    QList<QByteArray> frames; // every frame sent, polls included
    QList<QByteArray> executed; // what the loader executed, in order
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
    // The flash as the executed commands left it: sectors from 4 up,
    // each up to its highest written byte, concatenated.
    QByteArray flashContents() const
    {
        QByteArray all;
        for (auto it = flash.constBegin(); it != flash.constEnd(); ++it)
            all += it.value();
        return all;
    }

private slots:
    void onFrame(const QByteArray &payload)
    {
        frames.append(payload);
        if (pendingReply >= 0) {
            // A garbled frame completed by this frame's first byte.
            reply(quint8(pendingReply));
            pendingReply = -1;
        }
        if (payload == poll) {
            if (!silent)
                reply(status());
            return;
        }
        const int command = quint8(payload.at(0));
        const int sent = ++sends[command];
        silent = faultAt(Fault::Silent, command, sent);
        if (silent)
            return;
        if (faultAt(Fault::Unchanged, command, sent) || (payload == last && !executeRepeats)) {
            if (command == 0x04 && payload == last && stallOnRepeatMs > 0) {
                QThread::msleep(ulong(stallOnRepeatMs));
                stallOnRepeatMs = 0;
            }
            reply(status());
            return;
        }
        const int n = ++executions[command];
        last = payload;
        executed.append(payload);
        if (command == 0x07) {
            counter = 0;
            reply(quint8(rebootReply));
            return;
        }
        counter = (counter + (faultAt(Fault::Skip, command, n) ? 2 : 1)) & 15;
        ok = !faultAt(Fault::Refuse, command, n);
        fatal = fatal || faultAt(Fault::Fatal, command, n);
        const bool garbled = faultAt(Fault::Garbled, command, n);
        if (garbled) {
            last = payload + "garbled";
            executed.last()
                = payload.left(payload.size() - 1) + char(quint8(payload.back()) ^ 0x5A);
        }
        if (ok && !fatal)
            apply(executed.last());
        if (garbled)
            pendingReply = status();
        else if (!faultAt(Fault::LostReply, command, n))
            reply(status());
    }

private:
    void apply(const QByteArray &command)
    {
        switch (command.at(0)) {
        case 0x02:
            sector = quint8(command.at(1));
            fill = 0;
            break;
        case 0x03:
            flash.remove(sector);
            break;
        case 0x04: {
            QByteArray &s = flash[sector];
            const QByteArray data = command.mid(1);
            if (s.size() < fill + data.size())
                s.resize(fill + data.size());
            s.replace(fill, data.size(), data);
            fill += data.size();
            break;
        }
        default:
            break;
        }
    }
    bool faultAt(Fault::Kind kind, int command, int n) const
    {
        for (const Fault &f : faults)
            if (f.kind == kind && f.command == command && n >= f.first && n < f.first + f.count)
                return true;
        return false;
    }
    quint8 status() const { return quint8(counter << 4 | (fatal ? 8 : 0) | (ok ? 4 : 0) | 1); }
    void reply(quint8 s)
    {
        if (worker)
            worker->slot_recvFrame(QByteArray(1, char(s)) + "\x11");
    }

    QPointer<FlashWorker> worker;
    QHash<int, int> sends;
    QHash<int, int> executions;
    QByteArray last;
    QMap<int, QByteArray> flash;
    int sector = -1;
    int fill = 0;
    int counter = 0;
    int pendingReply = -1;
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

// A random image none of whose frames one damaged byte could pass, so the
// worker sends no extra check frames on a clean line.
QByteArray steadyImage(int size, quint32 seed)
{
    QByteArray image = zelttest::randomBytes(size, seed);
    for (int at = 0; at < size; at += 128) {
        const int length = qMin(128, size - at);
        for (;;) {
            QByteArray sent = image.mid(at, length);
            if (at == 0)
                sent.replace(0, 4, QByteArray(4, char(0xFF)));
            if (!FrameEncoder::damageCanPass(char(0x04) + sent))
                break;
            image[at + length - 1] = char(image.at(at + length - 1) + 1);
        }
    }
    while (FrameEncoder::damageCanPass(char(0x04) + image.left(4)))
        image[3] = char(image.at(3) + 1);
    return image;
}

// A 128-byte chunk that one damaged byte could turn into another frame the
// loader takes, on the frame alone.
QByteArray exposedChunk()
{
    for (quint32 seed = 1;; ++seed) {
        const QByteArray chunk = zelttest::randomBytes(128, seed);
        if (FrameEncoder::damageCanPass(char(0x04) + chunk))
            return chunk;
    }
}

// A 128-byte chunk safe on its own that a lost 0xFF and the next frame's
// first byte could still complete into another frame.
QByteArray exposedWithNextChunk()
{
    for (quint32 seed = 1;; ++seed) {
        QByteArray chunk = zelttest::randomBytes(128, seed);
        chunk[60] = char(0xFF);
        const FrameEncoder::Exposure e = FrameEncoder::exposure(char(0x04) + chunk);
        if (!e.alone && e.withNext)
            return chunk;
    }
}

// Whether every write frame stays inside one 128-byte block of the image.
bool writesAligned(const QList<QByteArray> &executed)
{
    int offset = 0;
    for (const QByteArray &c : executed) {
        if (c.at(0) != 0x04)
            continue;
        const int length = c.size() - 1;
        if (offset / 128 != (offset + length - 1) / 128)
            return false;
        offset += length;
    }
    return true;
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

    void workedRunPutsExactFrames_data();
    void workedRunPutsExactFrames();
    void cleanLineCostsOneFrame();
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
    void writeCheck_data();
    void writeCheck();
    void loaderThatExecutesRepeats();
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
    worker = new FlashWorker(nullptr, shortWaitMs);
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
    QVERIFY(runFlashToEnd(worker, image, 60000));
    QVERIFY(loader->finished());
    // Nothing more arrives after the final value.
    QVERIFY(loader->stages.last() <= 0);
}

void TestFlashWorker::workedRunPutsExactFrames_data()
{
    QTest::addColumn<bool>("checks");
    QTest::newRow("plain exchange") << false;
    // The only extra frame: the unlock frame once more, to learn whether
    // the loader skips repeats.
    QTest::newRow("with write checks") << true;
}

void TestFlashWorker::workedRunPutsExactFrames()
{
    QFETCH(bool, checks);
    worker->setWriteChecks(checks);
    runToEnd(hex("AABBCCDD"));
    QByteArray line;
    for (const QByteArray &f : loader->frames)
        line += FrameEncoder::encode(f);
    const QByteArray expected = hex("FF0014070D0A4D3939380D0A7265626F6F7428293B0D0AA5"
                                    "FF00020101FD")
        + (checks ? hex("FF00020101FD") : QByteArray())
        + hex("FF00020204F9"
              "FF000103FC"
              "FF000504FFFFFFFFFF"
              "FF00020204F9"
              "FF000504AABBCCDDED"
              "FF00020100FE");
    QCOMPARE(line.toHex(' '), expected.toHex(' '));
    QCOMPARE(loader->stages, (QList<int> {1, 2, 3, 4, 5, 6, 7, 0}));
    QCOMPARE(loader->progress, QList<qint64> {4});
}

void TestFlashWorker::cleanLineCostsOneFrame()
{
    // Half the chunks of random data are exposed to damage; on a line that
    // shows none they are not confirmed.
    // A long wait period: a slow machine must not pass for a damaged line.
    const QByteArray image = zelttest::randomBytes(64 * 1024, 77);
    delete loader;
    delete worker;
    worker = new FlashWorker(nullptr, 2000);
    loader = new ScriptedLoader(worker);
    worker->setWriteChecks(false);
    runToEnd(image);
    QCOMPARE(loader->stages.last(), 0);
    const int plain = loader->frames.size();
    QVERIFY(loader->flashContents() == image);

    delete loader;
    delete worker;
    worker = new FlashWorker(nullptr, 2000);
    loader = new ScriptedLoader(worker);
    runToEnd(image);
    QCOMPARE(loader->stages.last(), 0);
    QCOMPARE(loader->frames.size(), plain + 1);
    QVERIFY(loader->flashContents() == image);
}

void TestFlashWorker::receiveSlotLogsStatus()
{
    {
        QMutexLocker locker(&debugMutex);
        debugLines.clear();
    }
    const QtMessageHandler previous = qInstallMessageHandler(collectDebug);
    worker->slot_recvFrame(hex("5D")); // counter 5, fatal, ok, unlock 1
    worker->slot_recvFrame(hex("02FF")); // only the first byte counts
    qInstallMessageHandler(previous);
    QMutexLocker locker(&debugMutex);
    QCOMPARE(debugLines,
             (QStringList {"FirmwareWidget:remoteStatus= unlock: 1  ok: 1  fatal: 1  counter: 5",
                           "FirmwareWidget:remoteStatus= unlock: 2  ok: 0  fatal: 0  counter: 0"}));
}

void TestFlashWorker::chunksAndProgress_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QList<int>>("chunks");
    QTest::addColumn<QList<qint64>>("progress");

    QTest::newRow("4 bytes") << 4 << QList<int> {4} << QList<qint64> {4};
    QTest::newRow("300 bytes") << 300 << QList<int> {128, 128, 44} << QList<qint64> {128, 256, 300};
    QTest::newRow("exactly two chunks") << 256 << QList<int> {128, 128} << QList<qint64> {128, 256};
}

void TestFlashWorker::chunksAndProgress()
{
    QFETCH(int, size);
    QFETCH(QList<int>, chunks);
    QFETCH(QList<qint64>, progress);
    const QByteArray image = zelttest::randomBytes(size, 42);
    runToEnd(image);
    QCOMPARE(loader->stages.last(), 0);
    QCOMPARE(loader->progress, progress);

    QList<int> sent;
    QByteArray written;
    QByteArray headFrame;
    for (const QByteArray &c : loader->executed) {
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
    QCOMPARE(loader->stages, QList<int> {-1});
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
        QCOMPARE(loader->stages, (QList<int> {1, -13}));
        QCOMPARE(loader->frames, QList<QByteArray> {rebootPayload});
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
    QTest::newRow("unlock refused") << 4 << QList<F> {f(F::Refuse, 0x01)} << L {1, 2, -21};
    QTest::newRow("select refused") << 4 << QList<F> {f(F::Refuse, 0x02)} << L {1, 2, 3, -31};
    QTest::newRow("erase refused") << 4 << QList<F> {f(F::Refuse, 0x03)} << L {1, 2, 3, 4, -41};
    // A full sector refuses the chunk and the byte sent to learn that it is
    // full.
    QTest::newRow("sector change refused")
        << 300 << QList<F> {f(F::Refuse, 0x04, 2, 2), f(F::Refuse, 0x02, 2)}
        << L {1, 2, 3, 4, 5, 5, 3, -61};
    QTest::newRow("erase in write loop refused")
        << 300 << QList<F> {f(F::Refuse, 0x04, 2, 2), f(F::Refuse, 0x03, 2)}
        << L {1, 2, 3, 4, 5, 5, 3, 4, -71};
    QTest::newRow("head select refused")
        << 4 << QList<F> {f(F::Refuse, 0x02, 2)} << L {1, 2, 3, 4, 5, 6, -91};
    QTest::newRow("head write refused")
        << 4 << QList<F> {f(F::Refuse, 0x04, 2)} << L {1, 2, 3, 4, 5, 6, -101};
    QTest::newRow("lock refused") << 4 << QList<F> {f(F::Refuse, 0x01, 2)}
                                  << L {1, 2, 3, 4, 5, 6, 7, -111};

    // Fatal replies are never retried.
    QTest::newRow("unlock fatal") << 4 << QList<F> {f(F::Fatal, 0x01)} << L {1, 2, -23};
    QTest::newRow("select fatal") << 4 << QList<F> {f(F::Fatal, 0x02)} << L {1, 2, 3, -33};
    QTest::newRow("erase fatal") << 4 << QList<F> {f(F::Fatal, 0x03)} << L {1, 2, 3, 4, -43};
    QTest::newRow("chunk fatal") << 300 << QList<F> {f(F::Fatal, 0x04, 2)}
                                 << L {1, 2, 3, 4, 5, 5, -53, -83};
    QTest::newRow("sector change fatal")
        << 300 << QList<F> {f(F::Refuse, 0x04, 2, 2), f(F::Fatal, 0x02, 2)}
        << L {1, 2, 3, 4, 5, 5, 3, -63};
    QTest::newRow("erase in write loop fatal")
        << 300 << QList<F> {f(F::Refuse, 0x04, 2, 2), f(F::Fatal, 0x03, 2)}
        << L {1, 2, 3, 4, 5, 5, 3, 4, -73};
    QTest::newRow("head select fatal")
        << 4 << QList<F> {f(F::Fatal, 0x02, 2)} << L {1, 2, 3, 4, 5, 6, -93};
    QTest::newRow("head write fatal")
        << 4 << QList<F> {f(F::Fatal, 0x04, 2)} << L {1, 2, 3, 4, 5, 6, -103};
    QTest::newRow("lock fatal") << 4 << QList<F> {f(F::Fatal, 0x01, 2)}
                                << L {1, 2, 3, 4, 5, 6, 7, -113};

    // Silence through all five exchanges of a step.
    QTest::newRow("unlock silent") << 4 << QList<F> {f(F::Silent, 0x01, 1, 5)} << L {1, 2, -22};
    QTest::newRow("chunk silent") << 300 << QList<F> {f(F::Silent, 0x04, 3, 5)}
                                  << L {1, 2, 3, 4, 5, 5, 5, -52, -83};
    // Unlock frames: the unlock, its repeat, then the lock.
    QTest::newRow("lock silent") << 4 << QList<F> {f(F::Silent, 0x01, 3, 5)}
                                 << L {1, 2, 3, 4, 5, 6, 7, -112};
    // Four silent exchanges are absorbed by retries.
    QTest::newRow("unlock silent four times")
        << 4 << QList<F> {f(F::Silent, 0x01, 1, 4)} << L {1, 2, 3, 4, 5, 6, 7, 0};
    QTest::newRow("erase silent four times")
        << 4 << QList<F> {f(F::Silent, 0x03, 1, 4)} << L {1, 2, 3, 4, 5, 6, 7, 0};
}

void TestFlashWorker::failures()
{
    QFETCH(int, imageSize);
    QFETCH(QList<Fault>, faults);
    QFETCH(QList<int>, stages);
    loader->faults = faults;
    runToEnd(steadyImage(imageSize, 7));
    QCOMPARE(loader->stages, stages);
    if (stages.last() != 0) {
        // A failed run never reports the image as written.
        QVERIFY(!loader->stages.contains(0));
    }
}

void TestFlashWorker::silentLoaderGetsFiveRebootsAndTenPolls()
{
    loader->faults = {Fault {Fault::Silent, 0x07, 1, 1000}};
    runToEnd(hex("01020304"));
    QCOMPARE(loader->stages, (QList<int> {1, -12}));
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
    loader->faults = {Fault {Fault::Unchanged, 0x01, 1, unchanged}};
    runToEnd(hex("01020304"));
    QCOMPARE(loader->stages.last(), result);
    // After an unlock the same frame goes out once more as a probe.
    QCOMPARE(loader->countOf(hex("0101")), unlockFrames + (result == 0 ? 1 : 0));
    QCOMPARE(loader->countOf(poll), 0);
}

void TestFlashWorker::refusedChunkMovesToNextSector()
{
    // The third chunk does not fit, nor does its first byte: sector 5 is
    // selected and erased and the same chunk is sent again; the refused
    // attempt adds no progress.
    loader->faults = {Fault {Fault::Refuse, 0x04, 3, 2}};
    const QByteArray image = steadyImage(300, 3);
    runToEnd(image);
    QCOMPARE(loader->stages, (QList<int> {1, 2, 3, 4, 5, 5, 5, 3, 4, 5, 6, 7, 0}));
    QCOMPARE(loader->progress, (QList<qint64> {128, 256, 300}));
    const QList<QByteArray> c = loader->commands();
    const QByteArray third = QByteArray(1, char(0x04)) + image.mid(256);
    QCOMPARE(c.mid(7, 5),
             (QList<QByteArray> {third, third.left(2), hex("0205"), hex("03"), third}));
}

void TestFlashWorker::equalConsecutiveChunksStayDistinct_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::newRow("1 KiB of FF") << QByteArray(1024, char(0xFF));
    QTest::newRow("1 KiB of 00") << QByteArray(1024, '\0');
    QByteArray pattern;
    for (int i = 0; i < 64; ++i)
        pattern += zelttest::randomBytes(128, 9);
    QTest::newRow("repeating 128-byte pattern") << pattern;
    QTest::newRow("equal tail chunk")
        << zelttest::randomBytes(128, 5).repeated(3) + zelttest::randomBytes(128, 5).left(8);
}

void TestFlashWorker::equalConsecutiveChunksStayDistinct()
{
    // The loader skips a frame equal to the one it executed last, so equal
    // consecutive chunks would never all be written.
    QFETCH(QByteArray, image);
    runToEnd(image);
    QCOMPARE(loader->stages.last(), 0);
    QCOMPARE(loader->progress.last(), qint64(image.size()));
    for (const QByteArray &e : loader->executed)
        QVERIFY(e.size() <= 129);
    // The pieces of a split chunk cover its 128 bytes and no more, so
    // sector boundaries stay on chunk boundaries.
    QVERIFY(writesAligned(loader->executed));
    QVERIFY(loader->flashContents() == image);
}

void TestFlashWorker::writeCheck_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<QList<Fault>>("faults");
    QTest::addColumn<int>("stallPeriods"); // of the worker's wait period
    QTest::addColumn<QList<int>>("stages");
    QTest::addColumn<int>("secondChunkSends");

    using F = Fault;
    using L = QList<int>;
    auto f = [](Fault::Kind kind, int command, int first, int count = 1) {
        Fault x;
        x.kind = kind;
        x.command = command;
        x.first = first;
        x.count = count;
        return x;
    };
    const QByteArray steady = steadyImage(300, 11);
    QByteArray exposed = steady;
    exposed.replace(128, 128, exposedChunk());
    QByteArray exposedWithNext = steady;
    exposedWithNext.replace(128, 128, exposedWithNextChunk());
    const L success {1, 2, 3, 4, 5, 5, 5, 6, 7, 0};
    // A silent period while selecting the first sector: damage is seen
    // before any write.
    const F damagedEarly = f(F::Silent, 0x02, 1);

    QTest::newRow("clean line, exposed chunk not confirmed")
        << exposed << QList<F> {} << 0 << success << 1;
    QTest::newRow("damaged line, exposed chunk confirmed")
        << exposed << QList<F> {damagedEarly} << 0 << success << 2;
    QTest::newRow("damaged line, steady chunk not confirmed")
        << steady << QList<F> {damagedEarly} << 0 << success << 1;
    // The first damage comes after the exposed chunk went unconfirmed: the
    // sector is written again from its start, confirming as it goes.
    QTest::newRow("damage after an unconfirmed chunk")
        << exposed << QList<F> {f(F::LostReply, 0x04, 3)} << 0
        << L {1, 2, 3, 4, 5, 5, 5, 3, 4, 5, 5, 5, 6, 7, 0} << 3;
    // A damaged copy was executed and the poll after the silence completed
    // it: the reply came late, the check frame gets executed as new, and
    // sector 4 is erased and written again.
    QTest::newRow("damaged chunk completed by the poll")
        << exposedWithNext << QList<F> {f(F::Garbled, 0x04, 2)} << 0
        << L {1, 2, 3, 4, 5, 5, 3, 4, 5, 5, 5, 6, 7, 0} << 3;
    // The counter moved by two over a write: something else ran as well.
    QTest::newRow("counter skipped over a write")
        << steady << QList<F> {f(F::Skip, 0x04, 2)} << 0
        << L {1, 2, 3, 4, 5, 5, 3, 4, 5, 5, 5, 6, 7, 0} << 2;
    L giveUp {1, 2, 3, 4};
    for (int i = 0; i < 8; ++i)
        giveUp << 5 << 3 << 4;
    giveUp << 5 << -53 << -83;
    QTest::newRow("skipped again and again")
        << steady << QList<F> {f(F::Skip, 0x04, 1, 1000)} << 0 << giveUp << 0;
    // The window stalls for eight periods while the check frame waits for
    // its answer; a step would survive fifteen.
    QTest::newRow("stall during a write check")
        << exposed << QList<F> {damagedEarly} << 8 << success << -1;
    // The head is in sector 4: a damaged head means writing it all again.
    QTest::newRow("damaged head") << hex("AABBCCFF") << QList<F> {f(F::Garbled, 0x04, 2)} << 0
                                  << L {1, 2, 3, 4, 5, 6, 3, 4, 5, 6, 7, 0} << 0;
}

void TestFlashWorker::writeCheck()
{
    QFETCH(QByteArray, image);
    QFETCH(QList<Fault>, faults);
    QFETCH(int, stallPeriods);
    QFETCH(QList<int>, stages);
    QFETCH(int, secondChunkSends);
    loader->faults = faults;
    loader->stallOnRepeatMs = stallPeriods * shortWaitMs;
    runToEnd(image);
    QCOMPARE(loader->stages, stages);
    if (image.size() > 128 && secondChunkSends >= 0)
        QCOMPARE(loader->countOf(char(0x04) + image.mid(128, 128)), secondChunkSends);
    if (stages.last() == 0)
        QVERIFY(loader->flashContents() == image);
    else
        QVERIFY(!loader->stages.contains(0));
}

void TestFlashWorker::loaderThatExecutesRepeats()
{
    // A repeat is executed like any frame: writes cannot be confirmed, and
    // the run says so and writes without confirmations. Equal blocks and a
    // lost reply still come out byte-exact.
    loader->executeRepeats = true;
    loader->faults = {Fault {Fault::LostReply, 0x04, 3, 1}};
    QByteArray image
        = QByteArray(1024, char(0xFF)) + zelttest::randomBytes(512, 3) + QByteArray(1024, '\0');
    QTest::ignoreMessage(QtWarningMsg,
                         "FlashWorker: the loader executes repeated frames, so writes cannot be "
                         "confirmed; flashing without write checks");
    runToEnd(image);
    QCOMPARE(loader->stages.last(), 0);
    QVERIFY(loader->flashContents() == image);
    QVERIFY(writesAligned(loader->executed));
    // The probe was executed once; no write was sent twice in a row.
    QCOMPARE(loader->countOf(hex("0101")), 2);
    const QList<QByteArray> c = loader->commands();
    for (int i = 1; i < c.size(); ++i)
        QVERIFY(c.at(i).at(0) != 0x04 || c.at(i) != c.at(i - 1));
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
        loader->faults = {Fault {Fault::Silent, 0x07, 1, 1000}};
    worker->setImage(zelttest::randomBytes(64 * 1024, 1));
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

ZELT_TEST_GUILESS_MAIN(TestFlashWorker)
#include "tst_flashworker.moc"
