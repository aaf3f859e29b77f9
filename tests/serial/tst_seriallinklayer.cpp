/*
 * Plays the far end of a serial line through a pseudo-terminal and checks what SerialLinkLayer
 * puts on the line and what it makes of the bytes that come back. init opens a fresh master and a
 * link on its slave path, and cleanup tears both down. Outgoing tests compare the raw bytes
 * collected by the master; incoming ones write raw bytes and watch frameReceived through a signal
 * spy. The rest reopen the port, drop the master end or send from a second thread.
 */
#include "support/testmain.h"
#include <QtTest>

#include <QThread>

#include <cerrno>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "framecodec.h"
#include "seriallinklayer.h"

namespace {

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text));
}

// The master end of a pseudo-terminal, played by the test; the link layer
// opens the slave end by its path.
class PtyMaster
{
public:
    PtyMaster()
    {
        fd = posix_openpt(O_RDWR | O_NOCTTY);
        // The slave end can be opened once grantpt and unlockpt have both succeeded; on failure fd
        // goes back to -1, which isValid tests.
        if (fd >= 0 && (grantpt(fd) != 0 || unlockpt(fd) != 0)) {
            ::close(fd);
            fd = -1;
        }
        if (fd >= 0) {
            slave = QString::fromLocal8Bit(ptsname(fd));
            // Non-blocking mode lets the loop in received() end with an error once the line is
            // drained; a blocking descriptor would hang there.
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        }
    }
    ~PtyMaster() { close(); }
    // The other end of the line goes away, as an unplugged adapter does.
    void close()
    {
        if (fd >= 0)
            ::close(fd);
        // Back at -1, the destructor's own close() does nothing after a test has already dropped
        // the line.
        fd = -1;
    }
    bool isValid() const { return fd >= 0; }
    QString slavePath() const { return slave; }

    bool write(const QByteArray &bytes)
    {
        return ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    }
    // Everything that arrived so far, accumulated over calls.
    QByteArray received()
    {
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0)
                break;
            got.append(buf, int(n));
        }
        return got;
    }

private:
    int fd = -1;
    QString slave;
    QByteArray got;
};

// Emits frames from its own thread, as the flash worker does.
class ThreadedEmitter : public QThread
{
    Q_OBJECT
public:
    QList<QByteArray> payloads;
signals:
    void frame(const QByteArray &data);

protected:
    // Runs in the new thread although the emitter object belongs to its creator's. An automatic
    // connection compares the emitting thread with the receiver's, so these frames are queued for
    // the link.
    void run() override
    {
        for (const QByteArray &p : payloads)
            emit frame(p);
    }
};

} // namespace

class TestSerialLinkLayer : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void sentFrameArrivesByteExact_data();
    void sentFrameArrivesByteExact();
    void lineBytesBecomeFrames_data();
    void lineBytesBecomeFrames();
    void framesFromAnotherThreadKeepTheirOrder();
    void decoderStateSurvivesReopen();
    void frameSentWhileClosedIsLost();
    void vanishedPortIsClosed();

private:
    PtyMaster *master = nullptr;
    SerialLinkLayer *link = nullptr;
};

void TestSerialLinkLayer::init()
{
    master = new PtyMaster;
    QVERIFY(master->isValid());
    link = new SerialLinkLayer;
    link->setPortName(master->slavePath());
    link->setBaudRate(115200);
    QVERIFY2(link->open(QIODevice::ReadWrite), qPrintable(link->errorString()));
}

void TestSerialLinkLayer::cleanup()
{
    // The link goes first and closes the slave while the master still exists; the other order is
    // how vanishedPortIsClosed provokes a loss.
    delete link;
    link = nullptr;
    delete master;
    master = nullptr;
}

void TestSerialLinkLayer::sentFrameArrivesByteExact_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("line");

    // On the line a frame is FF 00, a length byte, the payload, and a checksum of FF minus the low
    // byte of the payload's sum: payload 00 gives FF.
    QTest::newRow("poll") << hex("00") << hex("FF000100FF");
    QTest::newRow("reboot") << QByteArray(1, char(0x07)) + "\r\nM998\r\nreboot();\r\n"
                            << hex("FF0014070D0A4D3939380D0A7265626F6F7428293B0D0AA5");
    // After FF 00 inside a payload the encoder inserts an extra 00, which enters neither length
    // nor checksum. The length stays 3; FF + 00 + 05 is 104 hex, and FF minus 04 gives FB.
    QTest::newRow("escaped pair") << hex("FF0005") << hex("FF0003FF000005FB");
    QByteArray chunk(1, char(0x04));
    for (int i = 0; i < 128; ++i)
        chunk.append(char(i * 2));
    QTest::newRow("full chunk") << chunk << FrameEncoder::encode(chunk);
}

void TestSerialLinkLayer::sentFrameArrivesByteExact()
{
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, line);
    QCOMPARE(FrameEncoder::encode(payload), line);
    link->sendFrame(payload);
    QTRY_COMPARE(master->received().toHex(' '), line.toHex(' '));
}

void TestSerialLinkLayer::lineBytesBecomeFrames_data()
{
    QTest::addColumn<QList<QByteArray>>("writes");
    QTest::addColumn<QList<QByteArray>>("frames");

    QTest::newRow("status frame") << QList<QByteArray> {hex("FF000115EA")}
                                  << QList<QByteArray> {hex("15")};
    QTest::newRow("two frames, one write") << QList<QByteArray> {hex("FF000115EA"
                                                                     "FF000125DA")}
                                           << QList<QByteArray> {hex("15"), hex("25")};
    QTest::newRow("frame split over writes")
        << QList<QByteArray> {hex("FF"), hex("0001"), hex("15"), hex("EA")}
        << QList<QByteArray> {hex("15")};
    // The checksum for payload 00 is FF, so the frame ending in FE is dropped and the decoder must
    // still find the good one after it.
    QTest::newRow("text and bad checksum around")
        << QList<QByteArray> {QByteArray("start\r\n"), hex("FF000100FE"), hex("FF000100FF")}
        << QList<QByteArray> {hex("00")};
    // The peer's inserted byte is FF, not 00, and it too is left out of the sum: FF + 00 + 06 is
    // 105 hex, giving FA.
    QTest::newRow("peer escape") << QList<QByteArray> {hex("FF0003FF00FF06FA")}
                                 << QList<QByteArray> {hex("FF0006")};
}

void TestSerialLinkLayer::lineBytesBecomeFrames()
{
    QFETCH(QList<QByteArray>, writes);
    QFETCH(QList<QByteArray>, frames);
    QSignalSpy spy(link, &SerialLinkLayer::frameReceived);
    for (const QByteArray &w : writes) {
        QVERIFY(master->write(w));
        // Each piece arrives in its own readyRead: wait until it is there.
        QVERIFY(link->waitForReadyRead(5000));
    }
    QTRY_COMPARE(spy.count(), frames.size());
    for (int i = 0; i < frames.size(); ++i)
        QCOMPARE(spy.at(i).at(0).toByteArray(), frames.at(i));
}

void TestSerialLinkLayer::framesFromAnotherThreadKeepTheirOrder()
{
    ThreadedEmitter emitter;
    QByteArray expected;
    for (int i = 0; i < 300; ++i) {
        const QByteArray p = QByteArray(1, char(0x04)) + QByteArray::number(i).repeated(1 + i % 7);
        emitter.payloads.append(p);
        expected += FrameEncoder::encode(p);
    }
    connect(&emitter, &ThreadedEmitter::frame, link, &SerialLinkLayer::sendFrame);
    // The GUI thread is busy until every frame has been emitted, so all of
    // them wait in its event queue.
    emitter.start();
    QVERIFY(emitter.wait(10000));
    // No event loop has run since the frames were emitted; a direct call from the other thread
    // would already have put bytes on the line.
    QCOMPARE(master->received(), QByteArray());
    // Each retry also drains the master, which makes room for the frames still to be written.
    QTRY_COMPARE(master->received().size(), expected.size());
    QVERIFY(master->received() == expected);
}

void TestSerialLinkLayer::decoderStateSurvivesReopen()
{
    QSignalSpy spy(link, &SerialLinkLayer::frameReceived);
    // Length 2 but one payload byte so far. CD and checksum 87 follow after the reopen (AB + CD is
    // 178 hex, FF minus 78 is 87), so the frame completes if close() keeps the partial state.
    QVERIFY(master->write(hex("FF0002AB")));
    QVERIFY(link->waitForReadyRead(2000));
    QCOMPARE(spy.count(), 0);

    link->close();
    QVERIFY(link->open(QIODevice::ReadWrite));
    QVERIFY(master->write(hex("CD87")));
    QTRY_COMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toByteArray(), hex("ABCD"));
}

void TestSerialLinkLayer::frameSentWhileClosedIsLost()
{
    link->close();
    // The test also fails if this warning does not appear. Had the first frame been kept for
    // later, FF 00 02 01 01 FD would precede the expected bytes.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("device not open"));
    link->sendFrame(hex("0101"));
    QVERIFY(link->open(QIODevice::ReadWrite));
    link->sendFrame(hex("0100"));
    QTRY_COMPARE(master->received(), hex("FF00020100FE"));
}

void TestSerialLinkLayer::vanishedPortIsClosed()
{
    QSignalSpy lost(link, &SerialLinkLayer::portLost);
    const QString name = link->portName();
    master->close();
    QVERIFY(lost.wait(5000));
    QCOMPARE(lost.first().first().toString(), name);
    QVERIFY(!link->isOpen());
    // Frames sent meanwhile go nowhere, and nothing breaks.
    link->sendFrame(hex("0100"));
    QCOMPARE(lost.count(), 1);
}

ZELT_TEST_GUILESS_MAIN(TestSerialLinkLayer)
#include "tst_seriallinklayer.moc"
